/*
 * Runs the command line program as a child process on a temporary folder and checks its output,
 * messages and exit status. SetUp creates the account with the setup command and then fills the
 * history directly through HistoryStore, in the file the child will read. The stored lines get ids
 * from 1 in the order they are added, and the tests name them by these numbers. The resend tests
 * run setup again to point the account at a local port, where either a scripted server answers or
 * the connection is refused.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "CliProcess.h"
#include "HistoryStore.h"
#include "JapaneseText.h"
#include "ScriptedServer.h"
#include "SjisLiteral.h"

namespace {

constexpr const char* kOwn = "alice@quill.test";
constexpr const char* kPeer = "bob@quill.test";
constexpr int kUsage = 2;

class CliHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the first child is started, because a child takes over the environment as
    // it is at that moment.
    setenv("TZ", "UTC", 1);  // the child prints local time
    std::string errors;
    ASSERT_EQ(RunCli(folder.Path(),
                     {"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", kOwn,
                      "--user", "alice"},
                     "secret\n", nullptr, &errors),
              0)
        << errors;
    std::string problem;
    // The file's name depends on the own address, so this must be the address given to setup
    // above, or the child would read another file.
    store =
        HistoryStore::Open(HistoryPath((folder.Path() / "address.xml").string(), kOwn), &problem);
    ASSERT_TRUE(store) << problem;
    // Times are in milliseconds: 1767225600000 is 2026-01-01 00:00:00 UTC, and each line comes 61
    // seconds after the one before, which gives the 00:01:01, 00:02:02 and 00:03:03 expected in
    // the output. The failed line gets id 3.
    Add(1767225600000, false, LineState::Received, "明けましておめでとう"_sjis);
    Add(1767225661000, true, LineState::Sent, "今年もよろしく\r\n二行目"_sjis);
    Add(1767225722000, true, LineState::Failed, "届かなかった行"_sjis);
    // An escape sequence that sets a terminal's title. It must come out as visible text and not
    // reach the terminal as control characters.
    Add(1767225783000, false, LineState::Received, "\x1B]0;owned\x07");
    // A line of another peer, which must stay out of everything listed for Bob.
    Add(1767225844000, false, LineState::Received, "carol's", "carol@quill.test");
  }

  std::int64_t Add(std::int64_t time, bool outgoing, LineState state, const std::string& text,
                   const std::string& peer = kPeer) {
    // The 0 is no real id; the store assigns one, and that is what Add returns. The sender follows
    // from the direction: the own address for outgoing lines, the peer's for the others.
    HistoryLine line{0,    time, peer, outgoing ? kOwn : peer, outgoing, state, LineKind::Chat,
                     text, {}};
    std::optional<std::int64_t> id = store->Add(line);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function
    // with a result cannot do.
    EXPECT_TRUE(id);
    return id.value_or(0);
  }

  // The account sends through the SMTP server on `port` of the loopback.
  void SendThrough(std::uint16_t port) {
    // Setup runs over the same folder with the same mail address, so the history filled by SetUp
    // stays the one in use. A failing ASSERT leaves only this helper; the calling test goes on.
    std::string errors;
    ASSERT_EQ(RunCli(folder.Path(),
                     {"setup", "--smtp", "127.0.0.1", "--smtp-port", std::to_string(port), "--pop",
                      "127.0.0.1", "--email", kOwn, "--user", "alice"},
                     "secret\n", nullptr, &errors),
              0)
        << errors;
  }

  // Runs the history command and gives its output when success is expected, otherwise its error
  // text, so callers compare one string either way.
  std::string History(const std::vector<std::string>& options, int status = 0) {
    std::vector<std::string> args = {"history"};
    args.insert(args.end(), options.begin(), options.end());
    std::string output;
    std::string errors;
    EXPECT_EQ(RunCli(folder.Path(), args, "", &output, &errors), status) << errors;
    return status == 0 ? output : errors;
  }

  TempFolder folder;
  std::unique_ptr<HistoryStore> store;
};

TEST_F(CliHistoryTest, PrintsTimeSenderAndTextOfThePeerOldestFirstEscaped) {
  // The peer is typed in capitals and still finds the lines stored in lower case. Line breaks are
  // escaped, so every stored line takes one row of output, and only the own line that failed ends
  // with the command to send it again.
  EXPECT_EQ(History({"--peer", "BOB@quill.test"}),
            "2026-01-01 00:00:00\tbob@quill.test\t明けましておめでとう\n"
            "2026-01-01 00:01:01\talice@quill.test\t今年もよろしく\\r\\n二行目\n"
            "2026-01-01 00:02:02\talice@quill.test\t（送信できませんでした）届かなかった行\t"
            "resend 3\n"
            "2026-01-01 00:03:03\tbob@quill.test\t\\x1b]0;owned\\x07\n");
  // A limit keeps the newest lines, not the first ones.
  EXPECT_EQ(History({"--peer", kPeer, "--limit", "1"}),
            "2026-01-01 00:03:03\tbob@quill.test\t\\x1b]0;owned\\x07\n");
  // The stored text has a line break where the search has a space, and the line is found all the
  // same.
  EXPECT_EQ(History({"--peer", kPeer, "--search", "よろしく 二行"}),
            "2026-01-01 00:01:01\talice@quill.test\t今年もよろしく\\r\\n二行目\n");
  // The word occurs in the history, but only in the line of the other peer.
  EXPECT_EQ(History({"--peer", kPeer, "--search", "carol"}), "");
  EXPECT_EQ(History({"--peer", "nobody@quill.test"}), "");
}

TEST_F(CliHistoryTest, BadArgumentsAreRefusedWithClearMessages) {
  struct Case {
    std::vector<std::string> options;
    std::string errorPart;
  };
  const Case cases[] = {
      {{}, "history needs --peer ADDRESS"},
      {{"--peer", kPeer, "extra"}, "history takes no arguments"},
      {{"--peer", kPeer, "--limit", "0"}, "--limit needs a positive number of rows"},
      {{"--peer", kPeer, "--limit", "many"}, "--limit needs a positive number of rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorPart);
    EXPECT_NE(History(c.options, kUsage).find(c.errorPart), std::string::npos);
  }
}

// Every own line the server did not say it took goes again by the id that
// history shows, and is kept as sent once the server takes it.
TEST_F(CliHistoryTest, ResendSendsAnOwnLineThatWasNotSentAndKeepsItAsSent) {
  struct Case {
    const char* name;
    LineState state;
  };
  const Case cases[] = {{"not sent", LineState::Failed},
                        {"perhaps sent", LineState::Unknown},
                        {"cut off by a crash while sending", LineState::Sending}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name makes each text different, so a line left by an earlier case cannot pass for
    // this one.
    const std::string text = "もう一度"_sjis + c.name;
    const std::string id = std::to_string(Add(1767225900000, true, c.state, text));
    ASSERT_NE(History({"--peer", kPeer}).find("\tresend " + id + "\n"), std::string::npos);
    // The server's side of one SMTP session in strict turns: greeting, hello, sender, recipient,
    // DATA, the mail up to the line with a single dot, and QUIT. The hello reply names no
    // extensions, so the client has no reason to try any further step.
    ScriptedServer server({ScriptedServer::Say("220 mail.quill.test ESMTP\r\n"),
                           ScriptedServer::Hear(), ScriptedServer::Say("250 mail.quill.test\r\n"),
                           ScriptedServer::Hear(), ScriptedServer::Say("250 2.1.0 Ok\r\n"),
                           ScriptedServer::Hear(), ScriptedServer::Say("250 2.1.5 Ok\r\n"),
                           ScriptedServer::Hear(), ScriptedServer::Say("354 End data\r\n"),
                           ScriptedServer::Hear("\r\n.\r\n"),
                           ScriptedServer::Say("250 2.0.0 Ok: queued as 1\r\n"),
                           ScriptedServer::Hear(), ScriptedServer::Say("221 2.0.0 Bye\r\n")});
    // The port is known only once the server exists, so the account is set up anew in each case.
    SendThrough(server.Port());
    std::string output;
    std::string errors;
    EXPECT_EQ(
        RunCli(folder.Path(), {"resend", "--peer", "Bob@quill.test", id}, "", &output, &errors), 0)
        << errors;
    const std::string transcript = server.Transcript();
    EXPECT_NE(transcript.find("RCPT TO:<bob@quill.test>"), std::string::npos) << transcript;
    // The blank line right after the subject shows that it is the last header, and the body is
    // expected in JIS, not in the Shift-JIS of the stored text.
    EXPECT_NE(transcript.find("Subject: /////Quillcourier Chat Subject/////\r\n\r\n" +
                              SjisToJis(text) + "\r\n.\r\n"),
              std::string::npos)
        << transcript;
    EXPECT_EQ(output, "alice@quill.test\tもう一度" + std::string(c.name) + "\n");
    // All cases add their line with the same time, 00:05:00, so a limit of 1 must pick the one
    // added last. Its row no longer ends with a resend command.
    const std::string history = History({"--peer", kPeer, "--limit", "1"});
    EXPECT_EQ(history,
              "2026-01-01 00:05:00\talice@quill.test\tもう一度" + std::string(c.name) + "\n");
  }
}

TEST_F(CliHistoryTest, ResendRefusesEveryLineButAnOwnUnsentOneOfThePeer) {
  // The line is an own one and failed, so nothing but the peer speaks against sending it.
  const std::string carols =
      std::to_string(Add(1767225900000, true, LineState::Failed, "x", "carol@quill.test"));
  // Nothing listens: a line that went out anyway would end with status 4.
  MisbehavingPort nobody(MisbehavingPort::Kind::kRefusing);
  SendThrough(nobody.Port());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string errorPart;
  };
  // The first four are well-formed commands that name a line which cannot be sent, and end with
  // status 1. The other four are refused for their arguments alone, with the usage status.
  const Case cases[] = {
      {"the peer's line", {"--peer", kPeer, "1"}, 1, "no own line 1 to bob@quill.test waits"},
      {"a line the server took", {"--peer", kPeer, "2"}, 1, "no own line 2 to"},
      {"another peer's line", {"--peer", kPeer, carols}, 1, "no own line " + carols + " to"},
      {"no such line", {"--peer", kPeer, "99"}, 1, "no own line 99 to"},
      {"no number", {"--peer", kPeer, "three"}, kUsage, "resend needs the ID"},
      {"no id", {"--peer", kPeer}, kUsage, "resend needs the ID"},
      {"two ids", {"--peer", kPeer, "3", "3"}, kUsage, "resend needs the ID"},
      {"no peer", {"3"}, kUsage, "resend needs --peer ADDRESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"resend"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string errors;
    EXPECT_EQ(RunCli(folder.Path(), args, "", nullptr, &errors), c.status);
    EXPECT_NE(errors.find(c.errorPart), std::string::npos) << errors;
  }
  // The server out of reach: the line stays one to send again.
  std::string output;
  std::string errors;
  EXPECT_EQ(RunCli(folder.Path(), {"resend", "--peer", kPeer, "3"}, "", &output, &errors), 4);
  EXPECT_NE(errors.find("the line was not sent"), std::string::npos) << errors;
  EXPECT_EQ(output, "alice@quill.test\t（送信できませんでした）届かなかった行\n");
  // The failed attempt leaves the line under its old id, and history still offers it for sending.
  EXPECT_NE(History({"--peer", kPeer}).find("届かなかった行\tresend 3\n"), std::string::npos);
}

}  // namespace
