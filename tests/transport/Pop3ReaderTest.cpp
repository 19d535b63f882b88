/*
 * Tests MailClient's POP3 side against a ScriptedServer, which plays prepared answers and records
 * what the client sends, so that both the exact commands and the returned mails are checked. In a
 * script each Hear takes one command and the Say after it answers; LoggedIn, Quit and operator+
 * put scripts together from parts. The free function FetchFrom runs a fetch without a mailbox
 * memory, while Remembering keeps one from session to session, which brings CAPA, UIDL and TOP
 * into play. The MailText tests cover the functions that take headers, body and sender out of an
 * answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "MailClient.h"
#include "MailboxMemory.h"
#include "MessageBoxRecorder.h"
#include "ScriptedServer.h"
#include "SocketError.h"

namespace {

using namespace std::chrono_literals;
using S = ScriptedServer;

constexpr const char* kMarker = "/////Quillcourier Chat Subject/////";
// Transcripts are compared character for character, so letter case counts: user, pass, list, retr
// and dele go out in small letters, but CAPA, UIDL, TOP and QUIT in capitals.
constexpr const char* kLogin = "user bob\r\npass secret\r\n";

// A retr answer as a server sends it.
std::string Mail(const std::string& subjectLine, const std::string& body = "hello") {
  // The subject line may carry further header lines after a line break. The body is put in as it
  // is, so a test that wants a line beginning with a period has to double the period itself.
  return "+OK 120 octets\r\nFrom: <alice@quill.test>\r\nTo: <bob@quill.test>\r\n" + subjectLine +
         "\r\n\r\n" + body + "\r\n.\r\n";
}

std::string Marked(const std::string& body = "hello") {
  return Mail(std::string("Subject: ") + kMarker, body);
}

// Puts the greeting and the answers to user and pass before the rest. The rest therefore begins
// with the Hear for the first command after the login.
std::vector<S::Step> LoggedIn(std::vector<S::Step> rest) {
  std::vector<S::Step> script{S::Say("+OK Dovecot ready.\r\n"), S::Hear(), S::Say("+OK\r\n"),
                              S::Hear(), S::Say("+OK Logged in.\r\n")};
  script.insert(script.end(), rest.begin(), rest.end());
  return script;
}

std::vector<S::Step> Quit() { return {S::Hear(), S::Say("+OK Logging out.\r\n")}; }

std::vector<S::Step> operator+(std::vector<S::Step> a, const std::vector<S::Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What one fetch returned, sent and showed. Only Remembering fills in tooLargeLeft.
struct Fetch {
  int count;
  StringArray mails;
  std::string transcript;
  std::vector<std::string> boxes;
  std::size_t tooLargeLeft = 0;
};

// Runs one fetch for kMarker as a client without a memory, which goes from the login straight to
// list.
Fetch FetchFrom(ScriptedServer& server, int deleteFlag = 1) {
  MessageBoxRecorder boxes;
  MailClient client;
  client.pop3Port = server.Port();
  client.socketTimeouts = {2s, 2s, 2s};
  Fetch fetch;
  // Something is already in the array to show that a fetch replaces the caller's content instead
  // of adding to it.
  fetch.mails = {"left over from the caller"};
  fetch.count = client.FetchMails(kLoopback, "bob", "secret", fetch.mails, deleteFlag, kMarker);
  fetch.transcript = server.Transcript();
  fetch.boxes = boxes.Texts();
  // Fails when the client left the script before its last step, for example by not sending an
  // expected command.
  EXPECT_TRUE(server.Completed()) << server.Problem();
  return fetch;
}

TEST(Pop3Reader, TakesAndDeletesTheMarkedMailsByteForByte) {
  // Big enough to need several reads; its lines that begin with a period
  // arrive doubled and stay so in the returned text.
  std::string bigBody;
  // 40,000 lines of nearly 30 bytes make more than 1 MB.
  for (int i = 0; i < 40000; ++i) bigBody += "..line " + std::to_string(i) + " of a long mail\r\n";
  bigBody += "end";
  std::string first = Marked(bigBody);
  std::string other = Mail("Subject: something else");
  // Blanks and tabs around the marker do not count, so this mail is taken like the first.
  std::string third = Mail(std::string("Subject: \t ") + kMarker + " \t");
  // The listing comes in two pieces and the third mail is cut after 40 bytes, so the client has to
  // go on reading until the closing period instead of taking one piece for the whole answer.
  ScriptedServer server(
      LoggedIn({S::Hear(), S::Say("+OK 3 messages:\r\n1 10\r\n2 20\r\n"), S::Say("3 30\r\n.\r\n"),
                S::Hear(), S::Say(first), S::Hear(), S::Say("+OK\r\n"), S::Hear(), S::Say(other),
                S::Hear(), S::Say(third.substr(0, 40)), S::Say(third.substr(40)), S::Hear(),
                S::Say("+OK\r\n")}) +
      Quit());
  Fetch fetch = FetchFrom(server);
  // Mail 2 is read, because without TOP its subject is known only then, but it is not deleted.
  EXPECT_EQ(fetch.transcript, std::string(kLogin) +
                                  "list\r\nretr 1\r\ndele 1\r\nretr 2\r\nretr 3\r\ndele 3\r\n"
                                  "QUIT\r\n");
  EXPECT_EQ(fetch.count, 2);
  ASSERT_EQ(fetch.mails.size(), 2u);
  // A returned mail is the whole answer, from the +OK line to the closing period. GetHeader and
  // GetBody take it apart later.
  EXPECT_TRUE(fetch.mails[0] == first);
  EXPECT_EQ(fetch.mails[1], third);
  EXPECT_TRUE(fetch.boxes.empty());
}

TEST(Pop3Reader, CountsTheMailsOfTheListing) {
  // The count is the number in the status line, but no more than the scan lines: 1 against 2 lines
  // gives 1, and 2147483647 against 2 lines gives 2, so a wild number cannot cause endless retr
  // commands. A status line without a number of its own leaves the count to the scan lines; the 53
  // in "STD53" is part of a word and is not used.
  struct Case {
    const char* name;
    std::vector<S::Step> listing;
    int retrs;
  } cases[] = {
      {"an empty mailbox", {S::Say("+OK 0 messages:\r\n.\r\n")}, 0},
      {"the number in the status line", {S::Say("+OK 2 messages:\r\n1 10\r\n2 20\r\n.\r\n")}, 2},
      {"the status line's number wins over the lines",
       {S::Say("+OK 1 messages:\r\n1 10\r\n2 20\r\n.\r\n")},
       1},
      {"a status line without a number: the scan lines count",
       {S::Say("+OK POP3 clients that break here, they violate STD53.\r\n1 10\r\n2 20\r\n.\r\n")},
       2},
      {"a bare status line: the first scan line's number is not the count",
       {S::Say("+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n")},
       3},
      {"a listing in pieces", {S::Say("+OK 2 messages:\r\n1 10\r\n"), S::Say("2 20\r\n.\r\n")}, 2},
      {"a status line ending in a period, the listing later",
       {S::Say("+OK POP3 clients that break here, they violate STD53.\r\n"), S::Say("1 10\r\n"),
        S::Say("2 20\r\n.\r\n")},
       2},
      {"a count beyond the listing's lines",
       {S::Say("+OK 2147483647\r\n1 10\r\n2 20\r\n.\r\n")},
       2},
      {"an error status line ends the wait", {S::Say("-ERR not now\r\n")}, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<S::Step> script = LoggedIn({S::Hear()}) + c.listing;
    std::string retrs;
    // None of these mails carries the marker, so each is read without a dele and the count of
    // taken mails stays 0.
    for (int i = 1; i <= c.retrs; ++i) {
      script = script + std::vector<S::Step>{S::Hear(), S::Say(Mail("Subject: other"))};
      retrs += "retr " + std::to_string(i) + "\r\n";
    }
    ScriptedServer server(script + Quit());
    Fetch fetch = FetchFrom(server);
    EXPECT_EQ(fetch.transcript, std::string(kLogin) + "list\r\n" + retrs + "QUIT\r\n");
    EXPECT_EQ(fetch.count, 0);
    EXPECT_TRUE(fetch.boxes.empty());  // no wait ran into its bound
  }
}

TEST(Pop3Reader, TakesOnlyTheExactTrimmedSubject) {
  // The header's name matches in any letter case, but its value must equal the marker exactly once
  // the blanks and tabs around it are gone. More header lines after the subject change nothing.
  struct Case {
    std::string mail;
    bool taken;
  } cases[] = {
      {Marked(), true},
      {Mail(std::string("Subject:  \t") + kMarker + "\t "), true},
      {Mail(std::string("SUBJECT: ") + kMarker), true},
      {Mail(std::string("Subject: ") + kMarker + "\r\nMIME-Version: 1.0\r\nContent-Type: x/y"),
       true},
      {Mail("Subject: /////quillcourier chat subject/////"), false},
      {Mail(std::string("Subject: ") + kMarker + " extra"), false},
      {Mail("X-Other: 1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mail);
    std::vector<S::Step> script = LoggedIn(
        {S::Hear(), S::Say("+OK 1 messages:\r\n1 10\r\n.\r\n"), S::Hear(), S::Say(c.mail)});
    // The script expects a dele only for a mail that is taken; a dele for another one would meet a
    // server that is waiting for QUIT.
    if (c.taken) script = script + std::vector<S::Step>{S::Hear(), S::Say("+OK\r\n")};
    ScriptedServer server(script + Quit());
    Fetch fetch = FetchFrom(server);
    EXPECT_EQ(fetch.count, c.taken ? 1 : 0);
    EXPECT_EQ(fetch.transcript.find("dele 1") != std::string::npos, c.taken);
  }
}

TEST(Pop3Reader, StopsAtAFailureAndKeepsWhatItHasTaken) {
  struct Case {
    const char* name;
    std::vector<S::Step> afterFirst;  // what follows "retr 1" and its "dele 1"
    std::string sentAfterFirst;
    // How many mails the caller gets. A mail whose dele is refused was read whole and is counted,
    // although the server still has it; a mail cut off in the middle is dropped.
    int kept;
  } cases[] = {
      {"a refused dele stops the loop",
       {S::Hear(), S::Say(Marked()), S::Hear(), S::Say("-ERR no\r\n")},
       "retr 2\r\ndele 2\r\nQUIT\r\n",
       2},
      {"an error on retr ends the loop",
       {S::Hear(), S::Say("-ERR gone\r\n")},
       "retr 2\r\nQUIT\r\n",
       1},
      {"a connection closed in the middle of retr ends the loop",
       {S::Hear(), S::Say("+OK 120 octets\r\nSubject: x\r\n\r\npart of it"), S::Close()},
       "retr 2\r\n",
       1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three mails are listed so that a loop that went on after the failure would give itself away
    // by a "retr 3" in the transcript.
    std::vector<S::Step> script =
        LoggedIn({S::Hear(), S::Say("+OK 3 messages:\r\n1 10\r\n2 10\r\n3 10\r\n.\r\n"), S::Hear(),
                  S::Say(Marked()), S::Hear(), S::Say("+OK\r\n")}) +
        c.afterFirst;
    // A server that has hung up hears no QUIT.
    bool closes = c.afterFirst.back().kind == S::Step::Kind::kClose;
    ScriptedServer server(closes ? script : script + Quit());
    Fetch fetch = FetchFrom(server);
    EXPECT_EQ(fetch.transcript,
              std::string(kLogin) + "list\r\nretr 1\r\ndele 1\r\n" + c.sentAfterFirst);
    EXPECT_EQ(fetch.count, c.kept);
    EXPECT_TRUE(fetch.boxes.empty());  // no wait ran into its bound
  }
}

TEST(Pop3Reader, LeavesAloneMailsTooLargeOrHoldingZeroBytes) {
  // The explicit length keeps the zero byte; without it the text would end after "a".
  std::string withZero = Marked(std::string("a\0b", 3));
  // Mail 1 is judged by the size in the listing alone and is never asked for. Mail 2 has to be
  // read before its zero byte is seen, and is then neither returned nor deleted. Mail 3 shows that
  // the session goes on after both.
  ScriptedServer server(
      LoggedIn({S::Hear(), S::Say("+OK 3 messages:\r\n1 99999999\r\n2 10\r\n3 10\r\n.\r\n"),
                S::Hear(), S::Say(withZero), S::Hear(), S::Say(Marked()), S::Hear(),
                S::Say("+OK\r\n")}) +
      Quit());
  Fetch fetch = FetchFrom(server);
  EXPECT_EQ(fetch.transcript,
            std::string(kLogin) + "list\r\nretr 2\r\nretr 3\r\ndele 3\r\nQUIT\r\n");
  EXPECT_EQ(fetch.count, 1);
  EXPECT_TRUE(fetch.boxes.empty());
}

TEST(Pop3Reader, AHostileServerHoldsTheFetchOnlyWithinItsBounds) {
  struct Case {
    const char* name;
    // In neither case does the server fall silent for long, so a bound on the single read would
    // never end the fetch. The dripped mail has 122 bytes and takes about 6 s at 50 ms a byte,
    // more than the bounds below allow.
    std::vector<S::Step> afterList;
  } cases[] = {
      {"a retr answer without end", {S::Hear(), S::Say("+OK\r\n"), S::Flood("more and more\r\n")}},
      {"a retr answer one byte at a time", {S::Hear(), S::Drip(Marked(), 50ms)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(LoggedIn({S::Hear(), S::Say("+OK 1 messages:\r\n1 10\r\n.\r\n")}) +
                          c.afterList);
    MessageBoxRecorder boxes;
    MailClient client;
    client.pop3Port = server.Port();
    client.socketTimeouts = {2s, 2s, 2s, 2s, 1s};
    StringArray mails;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.FetchMails(kLoopback, "bob", "secret", mails, 1, kMarker), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // A count of 0 would also fit an empty mailbox; FetchCompleted is what tells an abandoned
    // fetch from one that found nothing.
    EXPECT_FALSE(client.FetchCompleted());
    server.Transcript();
  }
}

TEST(Pop3Reader, AStopEndsTheFetchAtOnce) {
  MisbehavingPort port(MisbehavingPort::Kind::kSilent);
  std::atomic<bool> stop = false;
  MessageBoxRecorder boxes;
  MailClient client;
  client.pop3Port = port.Port();
  // The client is given a pointer, so the flag has to exist until the fetch has returned.
  client.stopFlag = &stop;
  std::thread stopper([&] {
    // By then the client is waiting for a greeting that never comes, with its default bounds, so
    // the stop interrupts a real wait.
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  StringArray mails;
  auto start = std::chrono::steady_clock::now();
  client.FetchMails(kLoopback, "bob", "secret", mails, 1, kMarker);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(boxes.Texts().empty()) << "a stop is no failure to show";
}

TEST(Pop3Reader, QuitsOnlyAfterASuccessfulLogin) {
  {
    SCOPED_TRACE("user refused");
    // The script ends with the refusal. The transcript must end there too: no pass follows a
    // refused user, and no QUIT.
    ScriptedServer server({S::Say("+OK ready\r\n"), S::Hear(), S::Say("-ERR who\r\n")});
    Fetch fetch = FetchFrom(server);
    EXPECT_EQ(fetch.transcript, "user bob\r\n");
  }
  {
    SCOPED_TRACE("password refused");
    ScriptedServer server({S::Say("+OK ready\r\n"), S::Hear(), S::Say("+OK\r\n"), S::Hear(),
                           S::Say("-ERR [AUTH] Authentication failed.\r\n")});
    Fetch fetch = FetchFrom(server);
    EXPECT_EQ(fetch.transcript, kLogin);
    EXPECT_EQ(fetch.count, 0);
    // The text that FetchFrom had put in is gone as well, so a failed login also clears the
    // caller's array.
    EXPECT_TRUE(fetch.mails.empty());
  }
}

// Flag 0 keeps the mail on the server, yet it is still returned and counted. That is how a caller
// can look into a mailbox without emptying it.
TEST(Pop3Reader, LeavesKeptMailsWithoutTheDeleteFlag) {
  ScriptedServer server(LoggedIn({S::Hear(), S::Say("+OK 1 messages:\r\n1 10\r\n.\r\n"), S::Hear(),
                                  S::Say(Marked())}) +
                        Quit());
  Fetch fetch = FetchFrom(server, 0);
  EXPECT_EQ(fetch.transcript, std::string(kLogin) + "list\r\nretr 1\r\nQUIT\r\n");
  EXPECT_EQ(fetch.count, 1);
}

TEST(Pop3Reader, ConnectionFailuresShowTheSocketText) {
  // Obtains the expected text from ShowSocketError itself under a recorder of its own, so these
  // cases check which error is shown and leave its wording to the SocketError tests.
  auto socketText = [](int code) {
    MessageBoxRecorder boxes;
    ShowSocketError(code);
    return boxes.Texts();
  };
  {
    SCOPED_TRACE("refused");
    MisbehavingPort port(MisbehavingPort::Kind::kRefusing);
    MessageBoxRecorder boxes;
    MailClient client;
    client.pop3Port = port.Port();
    StringArray mails;
    EXPECT_EQ(client.FetchMails(kLoopback, "bob", "secret", mails, 1, kMarker), 0);
    EXPECT_EQ(boxes.Texts(), socketText(kSocketConnectionRefused));
  }
  {
    SCOPED_TRACE("silent");
    MisbehavingPort port(MisbehavingPort::Kind::kSilent);
    MessageBoxRecorder boxes;
    MailClient client;
    client.pop3Port = port.Port();
    // Only the receive bound is shortened: the connect succeeds, and the wait for the greeting is
    // what runs out.
    client.socketTimeouts.receive = 300ms;
    StringArray mails;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.FetchMails(kLoopback, "bob", "secret", mails, 1, kMarker), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(boxes.Texts(), socketText(kSocketTimedOut));
  }
}

TEST(MailText, GetHeaderValueFindsTheFirstHeaderOfTheName) {
  // A name is found only right after a line break, so neither "X-Subject" nor a header at the very
  // start matches; in an answer the first line is the status line. The value starts one character
  // after the name, whatever that character is, which is why "Subject-Extra: a" gives "Extra: a".
  // Leading blanks stay in the value.
  struct Case {
    std::string text;
    const char* name;
    std::string value;
  } cases[] = {
      {"+OK\r\nSubject: hi\r\nFrom: x", "subject", " hi"},
      {"+OK\r\nSUBJECT:hi", "subject", "hi"},
      {"+OK\r\nsubject: a\r\nSubject: b", "subject", " a"},
      {"+OK\r\nSubject-Extra: a\r\nSubject: b", "subject", "Extra: a"},
      {"Subject: at the very start\r\n", "subject", ""},
      {"+OK\r\nX-Subject: no", "subject", ""},
      {"+OK\r\nsubject", "subject", ""},
      {"+OK\r\nFrom: Alice <alice@quill.test>", "from", " Alice <alice@quill.test>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetHeaderValue(c.text, c.name), c.value);
  }
}

TEST(MailText, ReadHeaderLinesUnfoldsEachLineAndSkipsWhatIsNoHeader) {
  // Unlike GetHeaderValue, this takes bare header lines without a status line and drops the blanks
  // after the colon. Unfolding removes only the line break and keeps the blank or tab: "a;", " b;"
  // and "\tc" join to "a; b;\tc". A continuation belongs to the line before it, so it is lost
  // together with a line that is no header.
  struct Case {
    const char* name;
    std::string lines;
    MailHeaders headers;
  } cases[] = {
      {"name and value, blanks after the colon left out",
       "A: 1\r\nB:2\r\nC: \t 3",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"a line folded by a server, with a blank or a tab",
       "X-Long: a;\r\n b;\r\n\tc\r\nY: d",
       {{"X-Long", "a; b;\tc"}, {"Y", "d"}}},
      {"a line without a colon is none, and nothing continues it",
       "no colon here\r\n continued\r\n: no name\r\nZ: z",
       {{"Z", "z"}}},
      {"a continuation before any line", " lost\r\nA: 1", {{"A", "1"}}},
      {"an empty value, and a colon inside the value",
       "E:\r\nT: 12:30",
       {{"E", ""}, {"T", "12:30"}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadHeaderLines(c.lines), c.headers);
  }
  // The two names differ only in letter case, so the result also shows which of them wins.
  const MailHeaders headers = {{"X-Quillcourier-Sealed", "1"}, {"x-quillcourier-sealed", "2"}};
  EXPECT_EQ(FindHeader(headers, "X-QUILLCOURIER-SEALED"), "1") << "the first, in any letter case";
  EXPECT_EQ(FindHeader(headers, "X-Quillcourier"), std::nullopt) << "the whole name only";
}

TEST(MailText, TakesHeaderBodyAndSender) {
  std::string mail =
      "+OK 99 octets\r\nFROM: Alice <alice@quill.test>\r\nSubject: M\r\n\r\n"
      "..\r\n..hidden\r\nmid.dle\r\n...two\r\nlast\r\n.\r\n";
  EXPECT_EQ(GetHeader(mail), "+OK 99 octets\r\nFROM: Alice <alice@quill.test>\r\nSubject: M");
  // The body lies between the first empty line and the closing period, and each line that begins
  // with a period loses one: "..." before "two" becomes "..", while the period inside "mid.dle"
  // stays.
  EXPECT_EQ(GetBody(mail), ".\r\n.hidden\r\nmid.dle\r\n..two\r\nlast");
  EXPECT_EQ(GetFrom(mail), "alice@quill.test");
  // GetFrom also works on the header alone, which lacks the line break after its last line.
  EXPECT_EQ(GetFrom(GetHeader(mail)), "alice@quill.test");

  EXPECT_EQ(GetBody("+OK\r\nSubject: M\r\n\r\n\r\n.\r\n"), "");   // sent with an empty body
  EXPECT_EQ(GetBody("+OK\r\nSubject: M\r\n.\r\n"), "");           // no empty line
  // A mail that was cut off gives no body at all, so a part of one cannot pass for the whole.
  EXPECT_EQ(GetBody("+OK\r\nSubject: M\r\n\r\nunfinished"), "");  // no end marker
  // The sender is what stands between angle brackets in the From header. A bare address gives
  // nothing, and neither do brackets in another header.
  EXPECT_EQ(GetFrom("+OK\r\nFrom: alice@quill.test\r\n\r\n"), "");
  EXPECT_EQ(GetFrom("+OK\r\nTo: <bob@quill.test>\r\n\r\n"), "");
}

}  // namespace

namespace {

// A session of a client that keeps a mailbox memory between its fetches.
struct Remembering {
  // The only thing the client side carries over from one session to the next, since each fetch
  // makes a new MailClient.
  MailboxMemory memory;
  // The subjects that count as the client's own even when a session does not ask for them.
  StringArray ownMarkers;
  std::uint16_t port = 0;  // of the first server, which the next ones share
  // A server on the port of the sessions before, so that it counts as the same one.
  std::unique_ptr<ScriptedServer> Serve(std::vector<S::Step> script) {
    // Port 0 lets the system choose for the first server, and later ones ask for the same number
    // again. The server before must be gone by then, so the tests give each session a scope of its
    // own.
    auto server = std::make_unique<ScriptedServer>(std::move(script), nullptr,
                                                   ScriptedServer::Place{kLoopback, port});
    port = server->Port();
    return server;
  }
  Fetch FetchFrom(ScriptedServer& server, const StringArray& markers = {kMarker}) {
    MessageBoxRecorder boxes;
    MailClient client;
    client.pop3Port = server.Port();
    client.socketTimeouts = {2s, 2s, 2s};
    client.mailboxMemory = &memory;
    client.ownMarkers = ownMarkers;
    std::vector<StringArray> ofKinds;
    Fetch fetch;
    fetch.count = client.FetchMailsOfKinds(kLoopback, "bob", "secret", markers, ofKinds, 1);
    fetch.tooLargeLeft = client.TooLargeLeft();
    // Joins the mails of all kinds into one array in the order of the markers. A test that cares
    // about the kinds calls FetchMailsOfKinds itself.
    for (StringArray& mails : ofKinds) {
      for (std::string& mail : mails) fetch.mails.push_back(std::move(mail));
    }
    fetch.transcript = server.Transcript();
    fetch.boxes = boxes.Texts();
    EXPECT_TRUE(server.Completed()) << server.Problem();
    return fetch;
  }
};

// The answer to "TOP n 0" for a mail: its status line and header, the empty line, no body line and
// the closing period.
std::string Headers(const std::string& mail) { return GetHeader(mail) + "\r\n\r\n.\r\n"; }

// Offers both TOP and UIDL, with which the client can judge a mail by its header and remember it
// by its id.
const std::string kCapabilities = "+OK\r\nUSER\r\nTOP\r\nUIDL\r\nLOGIN-DELAY 5\r\n.\r\n";

}  // namespace

TEST(Pop3Reader, ReadsHeadersFirstAndNeverLooksAtAKnownForeignMailAgain) {
  Remembering client;
  std::string other = Mail("Subject: a newsletter");
  {
    SCOPED_TRACE("first session: capabilities, ids, headers, one retr");
    // Both mails are judged by their headers, and only the marked one is fetched. The newsletter's
    // id is kept as foreign, which the second session depends on.
    auto server =
        client.Serve(LoggedIn({S::Hear(), S::Say(kCapabilities), S::Hear(),
                               S::Say("+OK 2 messages\r\n1 100\r\n2 100\r\n.\r\n"), S::Hear(),
                               S::Say("+OK\r\n1 uid-news\r\n2 uid-chat\r\n.\r\n"), S::Hear(),
                               S::Say(Headers(other)), S::Hear(), S::Say(Headers(Marked())),
                               S::Hear(), S::Say(Marked()), S::Hear(), S::Say("+OK\r\n")}) +
                     Quit());
    Fetch fetch = client.FetchFrom(*server);
    EXPECT_EQ(fetch.transcript, std::string(kLogin) +
                                    "CAPA\r\nlist\r\nUIDL\r\nTOP 1 0\r\nTOP 2 0\r\nretr 2\r\n"
                                    "dele 2\r\nQUIT\r\n");
    EXPECT_EQ(fetch.count, 1);
  }
  {
    SCOPED_TRACE("second session: no CAPA, nothing of the known foreign mail");
    // Message numbers hold for one session only: number 2 was uid-chat before and is uid-new now.
    // The id decides, so number 1 is passed over without a TOP and number 2 is examined.
    auto server =
        client.Serve(LoggedIn({S::Hear(), S::Say("+OK 2 messages\r\n1 100\r\n2 100\r\n.\r\n"),
                               S::Hear(), S::Say("+OK\r\n1 uid-news\r\n2 uid-new\r\n.\r\n"),
                               S::Hear(), S::Say(Headers(Marked("second"))), S::Hear(),
                               S::Say(Marked("second")), S::Hear(), S::Say("+OK\r\n")}) +
                     Quit());
    Fetch fetch = client.FetchFrom(*server);
    EXPECT_EQ(fetch.transcript,
              std::string(kLogin) + "list\r\nUIDL\r\nTOP 2 0\r\nretr 2\r\ndele 2\r\nQUIT\r\n");
    EXPECT_EQ(fetch.count, 1);
  }
  // The memory files its entries under user, host and port, so the lookup needs the port that both
  // servers shared. The 5 is the LOGIN-DELAY of the first session's CAPA answer.
  auto capabilities = client.memory.CapabilitiesOf({"bob", kLoopback, client.port});
  ASSERT_TRUE(capabilities);
  EXPECT_EQ(capabilities->loginDelay, std::chrono::seconds(5));
}

// The poll round asks for some kinds, the download worker for another, in one mailbox.
TEST(Pop3Reader, AMailOfAKindNotAskedForIsLeftForTheSessionThatAsks) {
  const char* kChunk = "/////Quillcourier FileData Subject/////";
  Remembering client;
  // Without this list the first session would take the chunk for a foreign mail and remember its
  // id, and the second session would then pass over it without looking.
  client.ownMarkers = {kMarker, kChunk};
  const std::string chunk = Mail(std::string("Subject: ") + kChunk, "QUJD");
  {
    SCOPED_TRACE("a session for chat lines passes over the chunk");
    auto server = client.Serve(
        LoggedIn({S::Hear(), S::Say(kCapabilities), S::Hear(),
                  S::Say("+OK 1 messages\r\n1 100\r\n.\r\n"), S::Hear(),
                  S::Say("+OK\r\n1 uid-chunk\r\n.\r\n"), S::Hear(), S::Say(Headers(chunk))}) +
        Quit());
    // The script has no retr after the header, so the chunk stays on the server unread.
    EXPECT_EQ(client.FetchFrom(*server).count, 0);
  }
  {
    SCOPED_TRACE("a session for chunks takes it");
    auto server = client.Serve(
        LoggedIn({S::Hear(), S::Say("+OK 1 messages\r\n1 100\r\n.\r\n"), S::Hear(),
                  S::Say("+OK\r\n1 uid-chunk\r\n.\r\n"), S::Hear(), S::Say(Headers(chunk)),
                  S::Hear(), S::Say(chunk), S::Hear(), S::Say("+OK\r\n")}) +
        Quit());
    Fetch fetch = client.FetchFrom(*server, {kChunk});
    // The header is asked for once more, which shows that the first session did not mark the id as
    // foreign.
    EXPECT_EQ(fetch.transcript,
              std::string(kLogin) + "list\r\nUIDL\r\nTOP 1 0\r\nretr 1\r\ndele 1\r\nQUIT\r\n");
    EXPECT_EQ(fetch.count, 1);
  }
}

TEST(Pop3Reader, FallsBackToWholeMailsWhereTheServerLacksTopOrUidl) {
  // TOP and UIDL are used independently of each other: TOP alone still saves reading foreign mails
  // whole, and UIDL alone still gives ids to remember. An error in answer to CAPA means that
  // neither is there and does not end the session. The field sent holds the commands between list
  // and QUIT.
  struct Case {
    const char* name;
    std::string capabilities;
    std::vector<S::Step> afterList;
    std::string sent;
  } cases[] = {
      {"no CAPA at all",
       "-ERR unknown command\r\n",
       {S::Hear(), S::Say(Mail("Subject: other")), S::Hear(), S::Say(Marked()), S::Hear(),
        S::Say("+OK\r\n")},
       "retr 1\r\nretr 2\r\ndele 2\r\n"},
      {"TOP without UIDL",
       "+OK\r\nTOP\r\n.\r\n",
       {S::Hear(), S::Say(Headers(Mail("Subject: other"))), S::Hear(), S::Say(Headers(Marked())),
        S::Hear(), S::Say(Marked()), S::Hear(), S::Say("+OK\r\n")},
       "TOP 1 0\r\nTOP 2 0\r\nretr 2\r\ndele 2\r\n"},
      {"UIDL without TOP",
       "+OK\r\nUIDL\r\n.\r\n",
       {S::Hear(), S::Say("+OK\r\n1 a\r\n2 b\r\n.\r\n"), S::Hear(), S::Say(Mail("Subject: other")),
        S::Hear(), S::Say(Marked()), S::Hear(), S::Say("+OK\r\n")},
       "UIDL\r\nretr 1\r\nretr 2\r\ndele 2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remembering client;
    ScriptedServer server(LoggedIn({S::Hear(), S::Say(c.capabilities), S::Hear(),
                                    S::Say("+OK 2 messages\r\n1 100\r\n2 100\r\n.\r\n")}) +
                          c.afterList + Quit());
    Fetch fetch = client.FetchFrom(server);
    EXPECT_EQ(fetch.transcript, std::string(kLogin) + "CAPA\r\nlist\r\n" + c.sent + "QUIT\r\n");
    EXPECT_EQ(fetch.count, 1);
  }
}

TEST(Pop3Reader, OneSessionSortsTheMailsOfSeveralKinds) {
  Remembering client;
  // The request comes first in the mailbox but its marker second in the call, so the results can
  // only be right if they follow the order of the markers.
  const std::string request = Mail("Subject: /////request/////");
  ScriptedServer server(
      LoggedIn({S::Hear(), S::Say("-ERR\r\n"), S::Hear(),
                S::Say("+OK 3 messages\r\n1 10\r\n2 10\r\n3 10\r\n.\r\n"), S::Hear(),
                S::Say(request), S::Hear(), S::Say("+OK\r\n"), S::Hear(), S::Say(Marked()),
                S::Hear(), S::Say("+OK\r\n"), S::Hear(), S::Say(Mail("Subject: other"))}) +
      Quit());
  MailClient mailClient;
  mailClient.pop3Port = server.Port();
  mailClient.mailboxMemory = &client.memory;
  std::vector<StringArray> ofKinds;
  // The count covers all kinds together: one mail of each, while the third belongs to neither.
  EXPECT_EQ(mailClient.FetchMailsOfKinds(kLoopback, "bob", "secret", {kMarker, "/////request/////"},
                                         ofKinds, 1),
            2);
  server.Transcript();
  ASSERT_EQ(ofKinds.size(), 2u);
  EXPECT_EQ(ofKinds[0], StringArray{Marked()});
  EXPECT_EQ(ofKinds[1], StringArray{request});
  EXPECT_TRUE(mailClient.FetchCompleted());
}

namespace {

// A header of long Received chains, beyond what a TOP answer may hold.
std::string HugeHeaderMail() {
  // The Subject stands behind more than 71,680 bytes of other lines, so a reader that stops at its
  // cap has not yet seen whether the mail is marked.
  std::string received;
  while (received.size() <= 70 * 1024) received += "Received: from relay.quill.test by mx\r\n";
  return Mail(received + "Subject: " + kMarker);
}

// A mail whose dot-stuffed text passes the cap, though the listing's size does not.
std::string StuffedPastTheCap() {
  // A line of one period takes 3 bytes, but 4 with the doubled period. The sessions below list
  // this mail with 100 bytes, so its real size shows only while it is being read.
  std::string body;
  while (body.size() <= MailClient::kMailSizeLimit + 64 * 1024) body += "..\r\n";
  return Marked(body + "end");
}

}  // namespace

TEST(Pop3Reader, AMailTooLargeToReadIsLeftForGoodAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    std::string capabilities;
    std::vector<S::Step> firstMail;  // what follows "list" and "UIDL" for mail 1
    std::string sentForIt;
  } cases[] = {
      {"a header beyond the reply cap",
       "+OK\r\nTOP\r\nUIDL\r\n.\r\n",
       {S::Hear(), S::Say(HugeHeaderMail())},
       "TOP 1 0\r\n"},
      {"a dot-stuffed text beyond the mail cap",
       "+OK\r\nUIDL\r\n.\r\n",
       {S::Hear(), S::Say(StuffedPastTheCap())},
       "retr 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool top = c.capabilities.find("TOP") != std::string::npos;
    // The second mail shares the connection with the oversized one. The rest of the long answer
    // has to be read off first, or it would be taken for the answer to the next command.
    std::vector<S::Step> secondMail{S::Hear(), S::Say(Marked("after it"))};
    // A client that has TOP asks for the header of the second mail before the mail itself.
    if (top) secondMail.insert(secondMail.begin(), {S::Hear(), S::Say(Headers(Marked()))});
    const std::vector<S::Step> listing{
        S::Hear(), S::Say("+OK 2 messages\r\n1 100\r\n2 100\r\n.\r\n"), S::Hear(),
        S::Say("+OK\r\n1 uid-big\r\n2 uid-chat\r\n.\r\n")};
    Remembering client;
    {
      auto server =
          client.Serve(LoggedIn({S::Hear(), S::Say(c.capabilities)}) + listing + c.firstMail +
                       secondMail + std::vector{S::Hear(), S::Say("+OK\r\n")} + Quit());
      Fetch fetch = client.FetchFrom(*server);
      std::string second = top ? "TOP 2 0\r\nretr 2\r\n" : "retr 2\r\n";
      // No "dele 1" appears: the large mail stays in the mailbox and only its id is remembered.
      EXPECT_EQ(fetch.transcript, std::string(kLogin) + "CAPA\r\nlist\r\nUIDL\r\n" + c.sentForIt +
                                      second + "dele 2\r\nQUIT\r\n");
      EXPECT_EQ(fetch.mails, StringArray{Marked("after it")});
      EXPECT_EQ(fetch.tooLargeLeft, 1u);
      EXPECT_TRUE(fetch.boxes.empty());
    }
    {
      SCOPED_TRACE("the next session passes over it by its id");
      auto server = client.Serve(LoggedIn({S::Hear(), S::Say("+OK 1 messages\r\n1 100\r\n.\r\n"),
                                           S::Hear(), S::Say("+OK\r\n1 uid-big\r\n.\r\n")}) +
                                 Quit());
      Fetch fetch = client.FetchFrom(*server);
      EXPECT_EQ(fetch.transcript, std::string(kLogin) + "list\r\nUIDL\r\nQUIT\r\n");
      // The figure counts mails newly passed over in this session. One already known by its id
      // does not count again, so the user need not be told twice.
      EXPECT_EQ(fetch.tooLargeLeft, 0u);
    }
  }
}

// Without UIDL there is no id to remember, so the large mail is tried again in each session. Only
// the first session counts it in TooLargeLeft.
TEST(Pop3Reader, AMailTooLargeToReadWithoutUniqueIdsIsToldOnce) {
  Remembering client;
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    // Only the first session asks for capabilities. The refusal is remembered too, so the second
    // script must not expect a CAPA.
    std::vector<S::Step> capabilities{S::Hear(), S::Say("-ERR no CAPA\r\n")};
    auto server =
        client.Serve(LoggedIn(session == 0 ? capabilities : std::vector<S::Step>{}) +
                     std::vector{S::Hear(), S::Say("+OK 2 messages\r\n1 100\r\n2 100\r\n.\r\n"),
                                 S::Hear(), S::Say(StuffedPastTheCap()), S::Hear(),
                                 S::Say(Marked()), S::Hear(), S::Say("+OK\r\n")} +
                     Quit());
    Fetch fetch = client.FetchFrom(*server);
    EXPECT_EQ(fetch.transcript, std::string(kLogin) + (session == 0 ? "CAPA\r\n" : "") +
                                    "list\r\nretr 1\r\nretr 2\r\ndele 2\r\nQUIT\r\n");
    EXPECT_EQ(fetch.count, 1);
    EXPECT_EQ(fetch.tooLargeLeft, session == 0 ? 1u : 0u);
  }
}

TEST(Pop3Reader, AHeaderAnswerThatMayBeCutShortIsJudgedByTheWholeMail) {
  struct Case {
    const char* name;
    // In both cases a decision from this answer alone could be wrong: without the empty line the
    // header may be incomplete, and an error says nothing about the subject. The client then reads
    // the whole mail. An error here does not end the session, unlike one on retr.
    std::string topAnswer;
  } cases[] = {
      {"no empty line after the header", GetHeader(Marked()) + "\r\n.\r\n"},
      {"TOP refused after all", "-ERR not now\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remembering client;
    auto server =
        client.Serve(LoggedIn({S::Hear(), S::Say(kCapabilities), S::Hear(),
                               S::Say("+OK 1 messages\r\n1 100\r\n.\r\n"), S::Hear(),
                               S::Say("+OK\r\n1 uid-chat\r\n.\r\n"), S::Hear(), S::Say(c.topAnswer),
                               S::Hear(), S::Say(Marked()), S::Hear(), S::Say("+OK\r\n")}) +
                     Quit());
    Fetch fetch = client.FetchFrom(*server);
    EXPECT_EQ(
        fetch.transcript,
        std::string(kLogin) + "CAPA\r\nlist\r\nUIDL\r\nTOP 1 0\r\nretr 1\r\ndele 1\r\nQUIT\r\n");
    EXPECT_EQ(fetch.mails, StringArray{Marked()});
  }
}

TEST(Pop3Reader, OneSessionHoldsABoundedAmountOfMailAndLeavesTheRest) {
  // Five mails of nearly the largest size: four fit in a session.
  const std::string body(8'000'000, 'x');
  // Four such mails come to about 32 MB and a fifth would make 40 MB.
  const std::string mail = Marked(body);
  std::string listing = "+OK 5 messages\r\n";
  for (int i = 1; i <= 5; ++i)
    listing += std::to_string(i) + " " + std::to_string(mail.size()) + "\r\n";
  std::vector<S::Step> script = LoggedIn({S::Hear(), S::Say(listing + ".\r\n")});
  std::string sent = "list\r\n";
  // Each of the four is deleted once it is read, so a later session starts with the fifth. The
  // script goes from "dele 4" straight to QUIT and has no answer for a "retr 5".
  for (int i = 1; i <= 4; ++i) {
    script = script + std::vector{S::Hear(), S::Say(mail), S::Hear(), S::Say("+OK\r\n")};
    sent += "retr " + std::to_string(i) + "\r\ndele " + std::to_string(i) + "\r\n";
  }
  ScriptedServer server(script + Quit());
  Fetch fetch = FetchFrom(server);
  EXPECT_EQ(fetch.transcript, std::string(kLogin) + sent + "QUIT\r\n");
  EXPECT_EQ(fetch.count, 4);
}

TEST(Pop3Reader, CapabilitiesAreKeptPerPortAndSecurity) {
  Remembering client;
  // The flag decides both what the server expects and what is checked. Even an empty capability
  // list is worth remembering: the second session does not ask again.
  auto session = [&](bool asksCapabilities) {
    std::vector<S::Step> script = asksCapabilities
                                      ? LoggedIn({S::Hear(), S::Say("+OK\r\n.\r\n"), S::Hear(),
                                                  S::Say("+OK 0 messages\r\n.\r\n")})
                                      : LoggedIn({S::Hear(), S::Say("+OK 0 messages\r\n.\r\n")});
    auto server = client.Serve(script + Quit());
    std::string transcript = client.FetchFrom(*server).transcript;
    EXPECT_EQ(transcript.find("CAPA") != std::string::npos, asksCapabilities);
  };
  session(true);
  session(false);
  const std::uint16_t first = client.port;
  // With port 0 the next server gets a port chosen by the system, which the memory has no entry
  // for, so CAPA is due again.
  client.port = 0;  // another port of the same server
  session(true);
  client.port = first;
  // The entry of the first port has survived the session on the other one.
  session(false);
  // The security is part of the key, because a server may offer different capabilities before and
  // after STLS. The sessions above ran without it, so only the entry for None exists.
  EXPECT_TRUE(client.memory.CapabilitiesOf({"bob", kLoopback, first, MailSecurity::None}));
  EXPECT_FALSE(client.memory.CapabilitiesOf({"bob", kLoopback, first, MailSecurity::StartTls}));
}
