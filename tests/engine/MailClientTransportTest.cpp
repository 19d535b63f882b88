/*
 * Runs the mail transport against a scripted server on the local machine and compares both what
 * goes over the wire and what comes back as mails. A script alternates Say steps, the server's
 * replies, with Hear steps, which take what the client sends; the transcript keeps the client's
 * side alone. Sending is checked for single mails and for a batch in one session, fetching for the
 * sorting of mails into kinds. The last test uses a small transport of its own to pin down how a
 * batch behaves when only SendMail is provided.
 */
#include <gtest/gtest.h>

#include <stop_token>

#include "ExchangeMail.h"
#include "MailClientTransport.h"
#include "ScriptedServer.h"
#include "TransferHeaders.h"

namespace {

using S = ScriptedServer;

constexpr const char* kAlice = "alice@quill.test";
constexpr const char* kBob = "bob@quill.test";
// "日本語" in Shift_JIS and in ISO-2022-JP.
constexpr const char* kJapaneseSjis = "\x93\xfa\x96\x7b\x8c\xea";
// ESC $ B switches to two-byte characters and ESC ( B back to ASCII. The doubled backslash is one
// byte on the wire, the second half of the middle character.
constexpr const char* kJapaneseJis = "\x1b$BF|K\\8l\x1b(B";

// Both ports lead to the one scripted server; its script decides whether it plays SMTP or POP3.
MailSettings Account(const ScriptedServer& server) {
  MailSettings account{"127.0.0.1", "127.0.0.1", kAlice, "alice", "secret"};
  account.smtpPort = server.Port();
  account.popPort = server.Port();
  return account;
}

// Steps 0 to 2 are the greeting and hello, 3 to 10 one mail from MAIL FROM to its acceptance, 11
// and 12 the QUIT. The batch test cuts the script at these positions, so a step added here moves
// its offsets too.
std::vector<S::Step> WillingSmtpServer() {
  return {S::Say("220 mail.quill.test ESMTP\r\n"),
          S::Hear(),
          S::Say("250 mail.quill.test\r\n"),
          S::Hear(),
          S::Say("250 2.1.0 Ok\r\n"),
          S::Hear(),
          S::Say("250 2.1.5 Ok\r\n"),
          S::Hear(),
          S::Say("354 End data with <CR><LF>.<CR><LF>\r\n"),
          S::Hear("\r\n.\r\n"),
          S::Say("250 2.0.0 Ok: queued as 1\r\n"),
          S::Hear(),
          S::Say("221 2.0.0 Bye\r\n")};
}

// The mail text a transcript holds, from its Subject line to the final ".".
std::string MessageOf(const std::string& transcript) {
  const std::size_t start = transcript.find("Subject: ");
  const std::size_t end = transcript.find("\r\n.\r\n", start);
  // Handing back the whole transcript makes a failed comparison print all that the client sent. A
  // missing Subject also leaves the end unfound, since a search from npos finds nothing.
  if (start == std::string::npos || end == std::string::npos) return transcript;
  // The 5 covers the end mark itself, CR LF, period, CR LF, so that callers compare it too.
  return transcript.substr(start, end + 5 - start);
}

}  // namespace

// The bytes the program's copies have always exchanged: the kind's marker as
// Subject, the lines after it in order, the body converted unless it is a file's.
TEST(MailClientTransportTest, EachKindGoesOnTheWireAsTheMailClientWritesIt) {
  // The order counts: the place line has to follow the MIME lines, as the expected text of the
  // chunk case shows.
  MailHeaders chunkLines = ChunkMimeHeaders();
  const MailHeaders place = ChunkHeaders({"id1", 0, 0, 5, 5, 0});
  chunkLines.insert(chunkLines.end(), place.begin(), place.end());
  // The message runs from the Subject line through the end mark. In the chunk case the body ends
  // in two Shift_JIS bytes that a text conversion would change, so finding them intact shows that
  // file data goes out unconverted.
  struct Case {
    const char* name;
    ExchangeMail mail;
    std::string message;
  } cases[] = {
      {"a chat line as ISO-2022-JP, its periods doubled",
       {ExchangeKind::Chat, {}, kBob, {}, std::string(kJapaneseSjis) + "\r\n.dot"},
       "Subject: /////Quillcourier Chat Subject/////\r\n\r\n" + std::string(kJapaneseJis) +
           "\r\n..dot\r\n.\r\n"},
      {"a file request with the extension's line",
       {ExchangeKind::FileRequest, {}, kBob, OfferHeaders({"id1", 8, 0, 0, ""}), kJapaneseSjis},
       "Subject: /////Quillcourier FileRequest Subject/////\r\n"
       "X-Quillcourier-Transfer: version=1; id=id1; window=8\r\n\r\n" +
           std::string(kJapaneseJis) + "\r\n.\r\n"},
      {"a chunk byte for byte after its MIME lines",
       {ExchangeKind::FileData, {}, kBob, chunkLines, "QUJD\x93\xfa"},
       "Subject: /////Quillcourier FileData Subject/////\r\nMIME-Version: 1.0\r\n"
       "Content-Transfer-Encoding: base64\r\nContent-Type: application/quillcourier\r\n"
       "X-Quillcourier-Transfer: version=1; id=id1; index=0; offset=0; length=5; size=5; "
       "start=0\r\n\r\nQUJD\x93\xfa\r\n.\r\n"},
      {"the end mark",
       {ExchangeKind::FileData, {}, kBob, {}, ""},
       "Subject: /////Quillcourier FileData Subject/////\r\n\r\n\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A script covers one session, so each case gets a server of its own.
    ScriptedServer server(WillingSmtpServer());
    MailClientTransport transport;
    const std::stop_token never;  // a token nobody stops
    const MailAttempt attempt = transport.SendMail(Account(server), c.mail, never);
    const std::string transcript = server.Transcript();
    EXPECT_TRUE(attempt.ok);
    // The two commands stand side by side because the server's replies are not in the transcript.
    EXPECT_NE(transcript.find("MAIL FROM:<alice@quill.test>\r\nRCPT TO:<bob@quill.test>\r\n"),
              std::string::npos);
    // These lines come ahead of the Subject, where MessageOf starts, so they need a check of their
    // own.
    EXPECT_NE(transcript.find("\r\nFrom: <alice@quill.test>\r\nTo: <bob@quill.test>\r\n"),
              std::string::npos);
    EXPECT_EQ(MessageOf(transcript), c.message);
  }
}

// Each mail is read once: its kind from the session's marker, the sender, the
// program's own header lines (unfolded), and the body in program text.
TEST(MailClientTransportTest, AFetchReadsEveryMailOnceIntoItsKind) {
  // The sender is given with a display name, and only the address may reach the result. The
  // Received line must not appear among the mail's headers, while the program's own line must.
  const std::string chat =
      "+OK\r\nReceived: from mail.quill.test\r\nFrom: Bob <bob@quill.test>\r\nTo: <" +
      std::string(kAlice) +
      ">\r\nSubject: /////Quillcourier Chat Subject/////\r\nX-Quillcourier-Sealed: 1\r\n\r\n" +
      kJapaneseJis + "\r\n.\r\n";
  // Three details are tested at once. The folded line loses its line break but keeps the tab, the
  // doubled period at the start of the body becomes one, and without a To line the recipient comes
  // out as the account's own address.
  const std::string chunk =
      "+OK\r\nFrom: <bob@quill.test>\r\nSubject: /////Quillcourier FileData Subject/////\r\n"
      "MIME-Version: 1.0\r\nX-Quillcourier-Transfer: version=1; id=a;\r\n\twindow=4\r\n\r\n"
      "..QUJD\r\n.\r\n";
  // A Subject without a marker belongs to no requested kind, so this mail must stay on the server.
  const std::string foreign =
      "+OK\r\nFrom: <carol@quill.test>\r\nSubject: lunch\r\n\r\nhi\r\n.\r\n";
  // The refusal of CAPA is part of the test: the client has to carry on with the plain commands
  // and still report success.
  ScriptedServer server({S::Say("+OK ready\r\n"),
                         S::Hear(),
                         S::Say("+OK\r\n"),
                         S::Hear(),
                         S::Say("+OK Logged in.\r\n"),
                         S::Hear(),
                         S::Say("-ERR no CAPA\r\n"),
                         S::Hear(),
                         S::Say("+OK 3 messages\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n"),
                         S::Hear(),
                         S::Say(chat),
                         S::Hear(),
                         S::Say("+OK\r\n"),
                         S::Hear(),
                         S::Say(chunk),
                         S::Hear(),
                         S::Say("+OK\r\n"),
                         S::Hear(),
                         S::Say(foreign),
                         S::Hear(),
                         S::Say("+OK Logging out.\r\n")});
  MailClientTransport transport;
  const std::stop_token never;  // a token nobody stops
  MailsByKind mails;
  const MailAttempt attempt = transport.FetchMails(
      Account(server), {ExchangeKind::Chat, ExchangeKind::FileData}, mails, never);
  // One retr per mail shows that nothing is read twice. The third mail gets no dele, and the QUIT
  // matters because a POP3 server removes the marked mails only then.
  EXPECT_EQ(server.Transcript(),
            "user alice\r\npass secret\r\nCAPA\r\nlist\r\nretr 1\r\ndele 1\r\nretr 2\r\ndele "
            "2\r\nretr 3\r\nQUIT\r\n");
  EXPECT_TRUE(attempt.ok);
  EXPECT_EQ(
      mails,
      (MailsByKind{
          {ExchangeKind::Chat,
           {{ExchangeKind::Chat, kBob, kAlice, {{"X-Quillcourier-Sealed", "1"}}, kJapaneseSjis}}},
          {ExchangeKind::FileData,
           {{ExchangeKind::FileData,
             kBob,
             kAlice,
             {{"X-Quillcourier-Transfer", "version=1; id=a;\twindow=4"}},
             ".QUJD"}}},
      }));
}

TEST(MailClientTransportTest, ABatchGoesInOneSessionWithTheOutcomeOfEachMail) {
  const MailHeaders chunkLines = ChunkMimeHeaders();
  // The refusal comes after the mail's text, not at its address, so the client has to send RSET,
  // heard in the last pair of steps, before the next mail.
  const std::vector<S::Step> refusedData = {S::Hear(),
                                            S::Say("250 2.1.0 Ok\r\n"),
                                            S::Hear(),
                                            S::Say("250 2.1.5 Ok\r\n"),
                                            S::Hear(),
                                            S::Say("354 go on\r\n"),
                                            S::Hear("\r\n.\r\n"),
                                            S::Say("552 5.3.4 too big\r\n"),
                                            S::Hear(),
                                            S::Say("250 2.0.0 Ok\r\n")};
  // The first mail taken, the second refused and reset, the third taken.
  const std::vector<S::Step> willing = WillingSmtpServer();
  // Step 3 hears MAIL FROM and step 11 hears QUIT, so the range between them is one whole mail
  // without greeting or goodbye.
  const auto transaction = willing.begin() + 3, quit = willing.begin() + 11;
  std::vector<S::Step> script(willing.begin(), quit);
  script.insert(script.end(), refusedData.begin(), refusedData.end());
  script.insert(script.end(), transaction, quit);
  script.insert(script.end(), quit, willing.end());
  ScriptedServer server(script);
  const std::vector<ExchangeMail> mails = {{ExchangeKind::Chat, {}, kBob, {}, kJapaneseSjis},
                                           {ExchangeKind::FileData, {}, kBob, chunkLines, "QUJD"},
                                           {ExchangeKind::Chat, {}, kBob, {}, "third"}};
  std::vector<SendOutcome> sent;
  MailClientTransport transport;
  const MailAttempt attempt = transport.SendMails(Account(server), mails, sent, {});
  EXPECT_EQ(sent, (std::vector<SendOutcome>{SendOutcome::Accepted, SendOutcome::NotSent,
                                            SendOutcome::Accepted}));
  // One refused mail makes the attempt as a whole fail, although two were accepted. Which ones
  // went through can be told only from the list of outcomes.
  EXPECT_FALSE(attempt.ok);
  EXPECT_EQ(attempt.sent, SendOutcome::NotSent);
  EXPECT_EQ(attempt.failures,
            (std::vector<MailFailure>{{kMessageBoxWarning, "FAILED EMAIL", false}}));
  const std::string transcript = server.Transcript();
  // Completed shows that the script was played to its end, so the third mail and the QUIT did
  // follow the refusal.
  EXPECT_TRUE(server.Completed()) << server.Problem();
  const std::size_t second = transcript.find("MAIL FROM", transcript.find("\r\n.\r\n"));
  const std::size_t third = transcript.find("RSET\r\nMAIL FROM");
  // This has to stop the test, since cutting the transcript at npos further down would throw.
  ASSERT_NE(third, std::string::npos) << transcript;
  EXPECT_EQ(MessageOf(transcript), "Subject: " + SubjectMarker(ExchangeKind::Chat) + "\r\n\r\n" +
                                       kJapaneseJis + "\r\n.\r\n");
  EXPECT_NE(transcript.substr(second, third - second).find("\r\n\r\nQUJD\r\n.\r\n"),
            std::string::npos)
      << "the chunk goes byte for byte";
  EXPECT_NE(MessageOf(transcript.substr(third)).find("\r\n\r\nthird\r\n.\r\n"), std::string::npos);
}

// A transport with SendMail alone: the one each mail of a batch goes through.
class RefusingSecond : public MailTransport {
 public:
  MailAttempt SendMail(const MailSettings&, const ExchangeMail& mail, std::stop_token) override {
    bodies.push_back(mail.body);
    // A default MailAttempt counts as a mail taken, which is why the test expects Accepted for the
    // first body.
    if (mail.body != "2") return {};
    return {false, SendOutcome::NotSent, {{kMessageBoxOk, "refused", true}}};
  }
  MailAttempt FetchMails(const MailSettings&, const std::vector<ExchangeKind>&, MailsByKind&,
                         std::stop_token) override {
    return {};
  }
  std::vector<std::string> bodies;
};

// The class does not override SendMails, so the inherited one runs. Unlike the batch in one
// session above, it gives up after the refusal: "3" is not tried, yet it still gets an entry,
// NotSent.
TEST(MailClientTransportTest, ABatchThroughSendMailStopsAtTheFirstMailNotTaken) {
  RefusingSecond transport;
  std::vector<ExchangeMail> mails;
  for (const char* body : {"1", "2", "3"})
    mails.push_back({ExchangeKind::Chat, {}, kBob, {}, body});
  std::vector<SendOutcome> sent;
  const MailAttempt attempt = transport.SendMails({}, mails, sent, {});
  EXPECT_EQ(transport.bodies, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sent, (std::vector<SendOutcome>{SendOutcome::Accepted, SendOutcome::NotSent,
                                            SendOutcome::NotSent}));
  EXPECT_FALSE(attempt.ok);
  EXPECT_EQ(attempt.failures, (std::vector<MailFailure>{{kMessageBoxOk, "refused", true}}));
}
