/*
 * Drives MailClient's SMTP dialogue against a server that follows a script of steps, then compares
 * the bytes the client sent, the message boxes shown and the outcome returned. Willing, HearStep
 * and ClientFor build the common session; later tests cut it short or join further steps with
 * operator+. The tests go from the exact bytes of one mail through refusals, split replies and
 * lost connections to several mails in one session, a stop flag and a silent server. The client
 * runs first and the transcript is compared afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "MailClient.h"
#include "MessageBoxRecorder.h"
#include "MessageBoxService.h"
#include "ScriptedServer.h"
#include "SocketError.h"

namespace {

using namespace std::chrono_literals;
using S = ScriptedServer;

constexpr const char* kFrom = "alice@quill.test";
constexpr const char* kTo = "bob@quill.test";

// The replies of a willing server, one per step, and what each step sends.
const std::vector<std::string> kReplies = {"220 mail.quill.test ESMTP\r\n",
                                           "250 mail.quill.test\r\n",
                                           "250 2.1.0 Ok\r\n",
                                           "250 2.1.5 Ok\r\n",
                                           "354 End data with <CR><LF>.<CR><LF>\r\n",
                                           "250 2.0.0 Ok: queued as 1\r\n",
                                           "221 2.0.0 Bye\r\n"};

// What the server hears before its reply to step `i`: the message ends with ".".
S::Step HearStep(std::size_t i) { return S::Hear(i == 5 ? "\r\n.\r\n" : "\r\n"); }

// The script of a server that accepts the first `steps` steps.
std::vector<S::Step> Willing(std::size_t steps = kReplies.size()) {
  std::vector<S::Step> script;
  for (std::size_t i = 0; i < steps; ++i) {
    // The greeting at step 0 comes unasked, so no Hear stands before it: Willing(2) is the
    // greeting, a Hear and the HELO reply.
    if (i > 0) script.push_back(HearStep(i));
    script.push_back(S::Say(kReplies[i]));
  }
  return script;
}

// Takes the left script by value and appends to that copy, so a chain of scripts leaves its named
// operands as they were.
std::vector<S::Step> operator+(std::vector<S::Step> a, const std::vector<S::Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sets all three socket timeouts to two seconds, so that a script which leaves the client waiting
// fails soon instead of holding up the run. Only the port is taken from the server, which must
// stay alive until the mail is sent.
MailClient ClientFor(const ScriptedServer& server) {
  MailClient client;
  client.smtpPort = server.Port();
  client.socketTimeouts = {2s, 2s, 2s};
  return client;
}

// Gets the expected text from ShowSocketError itself through a recorder of its own, so the tests
// hold no copy of the wording. If no box was shown, at(0) throws.
std::string SocketText(int code) {
  MessageBoxRecorder boxes;
  ShowSocketError(code);
  return boxes.Texts().at(0);
}

// Builds the date line expected for a moment in local time, with a two-digit year. For 5 March
// 2024 at 07:08:09, tm_year is 124, 124 % 100 is 24, and the line reads "Date:05 Mar 24 07:08:09".
std::string DateOf(std::time_t when) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::snprintf(text, sizeof text, "Date:%02d %s %02d %02d:%02d:%02d", local.tm_mday,
                kMonths[local.tm_mon], local.tm_year % 100, local.tm_hour, local.tm_min,
                local.tm_sec);
  return text;
}

// Finds the line by the CRLF before it and returns it without either line end, or an empty string
// if no Date line was sent.
std::string DateLineOf(const std::string& transcript) {
  std::size_t start = transcript.find("\r\nDate:");
  if (start == std::string::npos) return {};
  start += 2;
  return transcript.substr(start, transcript.find("\r\n", start) - start);
}

// What the client sends for one mail, the Date line given.
std::string Dialogue(const std::string& date, const std::string& message) {
  // The message must end in CRLF, because the lone period is added straight after it; otherwise
  // the period would close a line of text instead of the mail.
  return std::string("HELO quill.test\r\nMAIL FROM:<alice@quill.test>\r\n") +
         "RCPT TO:<bob@quill.test>\r\nDATA\r\n" + date +
         "\r\nFrom: <alice@quill.test>\r\nTo: <bob@quill.test>\r\n" + message + ".\r\nQUIT\r\n";
}

TEST(SmtpSender, SendsTheDialogueByteForByte) {
  MessageBoxRecorder boxes;
  ScriptedServer server(Willing());
  // The client reads the clock itself, so the time is taken on both sides of the call. A mail that
  // crosses from one second into the next still matches one of the two.
  std::time_t before = std::time(nullptr);
  ClientFor(server).SendMail(kLoopback, kFrom, kTo, "Hello", "first line\r\nsecond line");
  std::time_t after = std::time(nullptr);
  std::string transcript = server.Transcript();
  EXPECT_TRUE(server.Completed()) << server.Problem();
  EXPECT_TRUE(boxes.Entries().empty());

  // The Date line is made by the client's own month table, not by the locale.
  std::string date = DateLineOf(transcript);
  EXPECT_TRUE(date == DateOf(before) || date == DateOf(after)) << date;
  EXPECT_EQ(transcript, Dialogue(date, "Subject: Hello\r\n\r\nfirst line\r\nsecond line\r\n"));
}

TEST(SmtpSender, WritesSubjectAndBodyAsTheMessageNeedsThem) {
  struct Case {
    const char* name;
    std::string subject;
    std::string body;
    // When true, the body goes from Shift_JIS to ISO-2022-JP: the bytes 93 FA become "F|" between
    // the escape sequences. When false, its bytes go out as they are.
    bool convertBody;
    std::string message;  // from the Subject line to the final "."
    MailHeaders headers = {};
  } cases[] = {
      {"header lines added to the subject stand on their own lines",
       "M\r\nMIME-Version: 1.0\r\nContent-Transfer-Encoding: base64", "QUJD", false,
       "Subject: M\r\nMIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"},
      {"Japanese subject and body go as ISO-2022-JP", "\x83\x60\x83\x83\x83\x62\x83\x67",
       "\x93\xfa\x96\x7b\x8c\xea", true,
       "Subject: \x1b$B%A%c%C%H\x1b(B\r\n\r\n\x1b$BF|K\\8l\x1b(B\r\n"},
      {"an unconverted body goes byte for byte", "M", "\x93\xfa\x96\x7b", false,
       "Subject: M\r\n\r\n\x93\xfa\x96\x7b\r\n"},
      {"leading periods are doubled", "M", ".\r\n.hidden\r\nmid.dle\r\n..two", true,
       "Subject: M\r\n\r\n..\r\n..hidden\r\nmid.dle\r\n...two\r\n"},
      {"an empty body is an empty line", "M", "", true, "Subject: M\r\n\r\n\r\n"},
      {"header lines given apart follow the subject's own",
       "M\r\nMIME-Version: 1.0",
       "QUJD",
       false,
       "Subject: M\r\nMIME-Version: 1.0\r\nX-A: 1; b=2\r\nX-C: d\r\n\r\nQUJD\r\n",
       {{"X-A", "1; b=2"}, {"X-C", "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(Willing());
    MailClient client = ClientFor(server);
    client.convertBody = c.convertBody;
    client.SendMail(kLoopback, kFrom, kTo, c.subject, c.body, c.headers);
    std::string transcript = server.Transcript();
    // The Date line is read back from the transcript itself, so a case here cannot fail on the
    // time, only on the other bytes.
    EXPECT_EQ(transcript, Dialogue(DateLineOf(transcript), c.message));
  }
}

// The HELO domain is what follows the at sign in the sender's address. Without one it is empty,
// the space after HELO stays and the dialogue goes on. The 30 characters are 7 for the HELO line,
// 19 for the MAIL line and 4 for "RCPT".
TEST(SmtpSender, SendsAnEmptyHeloDomainForAnAddressWithoutAtSign) {
  ScriptedServer server(Willing());
  ClientFor(server).SendMail(kLoopback, "alice", kTo, "M", "b");
  EXPECT_EQ(server.Transcript().substr(0, 30), "HELO \r\nMAIL FROM:<alice>\r\nRCPT");
}

TEST(SmtpSender, EachRefusedStepShowsItsTextAndSendsNothingMore) {
  struct Case {
    std::size_t step;  // 0 greeting ... 6 QUIT
    const char* text;
    // The last thing the client may send before the refusal; null for the greeting, where it must
    // send nothing at all.
    const char* lastLineSent;
    std::string refusal;
  } cases[] = {
      {0, "Failed Init Hand SHAKE", nullptr, "554 go away\r\n"},
      {1, "Failed Hello Hand SHAKE", "HELO quill.test\r\n", "501 Syntax\r\n"},
      {2, "BAD SEND ERROR ADDRESS", "MAIL FROM:<alice@quill.test>\r\n", "553 5.1.0 no\r\n"},
      {3, "BAD RECIPIENT", "RCPT TO:<bob@quill.test>\r\n", "550 5.1.1 unknown\r\n"},
      {4, "FAILED DATA", "DATA\r\n", "503 5.5.1 no\r\n"},
      {5, "FAILED EMAIL", "\r\n.\r\n", "552 5.3.4 too big\r\n"},
      // The mail has been accepted, and the user still hears of the refusal.
      {6, "FAILED QUIT", "QUIT\r\n", "500 what\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MessageBoxRecorder boxes;
    // The steps before the refused one are answered as by a willing server. For step 3 that is the
    // greeting, HELO and MAIL FROM; then the server hears RCPT TO and answers with the 550.
    std::vector<S::Step> script = Willing(c.step);
    if (c.step > 0) script.push_back(HearStep(c.step));
    script.push_back(S::Say(c.refusal));
    ScriptedServer server(script);
    ClientFor(server).SendMail(kLoopback, kFrom, kTo, "M", "");
    std::string transcript = server.Transcript();
    EXPECT_TRUE(server.Completed()) << server.Problem();

    // Marks where the transcript must stop: at 0 for a refused greeting, else just behind the last
    // text the client may send. The assert comes before the addition, since npos plus a length
    // would wrap round to a small number.
    std::size_t end = c.lastLineSent == nullptr ? 0 : transcript.find(c.lastLineSent);
    ASSERT_NE(end, std::string::npos);
    if (c.lastLineSent != nullptr) end += std::strlen(c.lastLineSent);
    EXPECT_EQ(transcript.size(), end) << "sent after the refusal: " << transcript.substr(end);
    ASSERT_EQ(boxes.Entries().size(), 1u);
    EXPECT_EQ(boxes.Entries()[0].type, kMessageBoxWarning);
    EXPECT_EQ(boxes.Entries()[0].text, c.text);
  }
  {
    SCOPED_TRACE("a connection closed instead of a reply fails the step");
    MessageBoxRecorder boxes;
    std::vector<S::Step> script = Willing(2);
    script.push_back(S::Hear());
    script.push_back(S::Close());
    ScriptedServer server(script);
    ClientFor(server).SendMail(kLoopback, kFrom, kTo, "M", "");
    server.Transcript();
    // The box names the step whose reply was awaited, and no socket text follows it, unlike the
    // timeout in the silent server test.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"BAD SEND ERROR ADDRESS"});
  }
}

// A reply goes on while its lines have a hyphen after the code and ends at the line with a space
// there. The client must gather all of it, however the bytes are cut up, and judge it by the code
// that starts the last line.
TEST(SmtpSender, JudgesEachStepOnTheWholeReplyItsLinesMake) {
  {
    SCOPED_TRACE("multi-line replies and replies in pieces pass");
    MessageBoxRecorder boxes;
    ScriptedServer server(
        {S::Say("2"), S::Say("20 ready\r\n"), S::Hear(), S::Say("250-mail.quill.test\r\n250-SI"),
         S::Say("ZE 1000\r\n250 HELP\r\n"), S::Hear(), S::Say(kReplies[2]), S::Hear(),
         S::Say(kReplies[3]), S::Hear(), S::Say(kReplies[4]), S::Hear("\r\n.\r\n"),
         S::Say(kReplies[5]), S::Hear(), S::Say(kReplies[6])});
    EXPECT_EQ(ClientFor(server).SendMail(kLoopback, kFrom, kTo, "M", "b"), SendOutcome::Accepted);
    EXPECT_TRUE(server.Completed()) << server.Problem();
    EXPECT_TRUE(boxes.Entries().empty());
  }
  {
    SCOPED_TRACE("the next step waits for the rest of a reply, never takes it as its own");
    MessageBoxRecorder boxes;
    // The HELO reply comes in two writes. A client that went on after the first would take the
    // second as the answer to MAIL FROM and send RCPT TO, which the transcript would show. The 554
    // must fall on MAIL FROM instead.
    ScriptedServer server({S::Say(kReplies[0]), S::Hear(), S::Say("250-mail.quill.test\r\n"),
                           S::Say("250 rest of the HELO reply\r\n"),
                           S::Hear("MAIL FROM:<alice@quill.test>\r\n"), S::Say("554 no\r\n")});
    ClientFor(server).SendMail(kLoopback, kFrom, kTo, "M", "b");
    EXPECT_TRUE(server.Completed()) << server.Problem();
    EXPECT_EQ(server.Transcript(), "HELO quill.test\r\nMAIL FROM:<alice@quill.test>\r\n");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"BAD SEND ERROR ADDRESS"});
  }
  {
    SCOPED_TRACE("a code elsewhere than at the start of the last line does not pass");
    MessageBoxRecorder boxes;
    // The greeting contains 220, but behind its real code 554, so a mere search for the wanted
    // code would let it pass.
    ScriptedServer server({S::Say("554 not 220\r\n")});
    ClientFor(server).SendMail(kLoopback, kFrom, kTo, "M", "b");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed Init Hand SHAKE"});
  }
}

TEST(SmtpSender, TellsHowFarTheMailGot) {
  struct Case {
    const char* name;
    std::vector<S::Step> script;
    // NotSent while the data has not fully gone out or when the server refused the mail, Unknown
    // when the final period is out but no reply came, Accepted once the data is taken, whatever
    // becomes of QUIT.
    SendOutcome outcome;
    // True in the cases with a 4xx reply or a lost connection, false for a 5xx reply: at the same
    // RCPT TO step, 450 gives true and 550 gives false.
    bool transient;
  } cases[] = {
      {"refused before the data",
       Willing(3) + std::vector<S::Step>{S::Hear(), S::Say("450 busy\r\n")}, SendOutcome::NotSent,
       true},
      {"refused for good",
       Willing(3) + std::vector<S::Step>{S::Hear(), S::Say("550 no such user\r\n")},
       SendOutcome::NotSent, false},
      {"the data refused", Willing(5) + std::vector<S::Step>{HearStep(5), S::Say("452 full\r\n")},
       SendOutcome::NotSent, true},
      {"the connection lost while the data goes out", Willing(5) + std::vector<S::Step>{S::Close()},
       SendOutcome::NotSent, true},
      {"the connection lost after the data",
       Willing(5) + std::vector<S::Step>{HearStep(5), S::Close()}, SendOutcome::Unknown, true},
      {"taken, though QUIT is not answered",
       Willing(6) + std::vector<S::Step>{S::Hear(), S::Close()}, SendOutcome::Accepted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    MailClient client = ClientFor(server);
    // Turning the boxes off does not lose the failures; the client still keeps them in Failures,
    // which is read below.
    client.showFailures = false;
    // More than the sockets' buffers hold on loopback, so that a close while
    // the data goes out always cuts it short.
    EXPECT_EQ(client.SendMail(kLoopback, kFrom, kTo, "M", std::string(8 << 20, 'b')), c.outcome);
    server.Transcript();
    // Ends the test before an empty list is indexed. Even the accepted mail leaves an entry here,
    // for its unanswered QUIT.
    ASSERT_FALSE(client.Failures().empty());
    EXPECT_EQ(client.Failures()[0].transient, c.transient);
  }
}

// The steps of a willing server's session around its transactions.
std::vector<S::Step> Greeting() { return {S::Say(kReplies[0]), S::Hear(), S::Say(kReplies[1])}; }
// Greeting ends on a Say, while Transaction, Answered and Goodbye each start with a Hear and end
// on a Say, so the pieces can be joined with + and the two sides keep taking turns.
std::vector<S::Step> Goodbye() { return {S::Hear(), S::Say(kReplies[6])}; }
// One more transaction, its data answered by `dataReply`.
std::vector<S::Step> Transaction(const std::string& dataReply = kReplies[5]) {
  return {
      S::Hear(),           S::Say(kReplies[2]),  S::Hear(),        S::Say(kReplies[3]), S::Hear(),
      S::Say(kReplies[4]), S::Hear("\r\n.\r\n"), S::Say(dataReply)};
}
// The steps of a command answered by `reply`.
std::vector<S::Step> Answered(const std::string& reply) { return {S::Hear(), S::Say(reply)}; }

// What the client sends for the transaction of a mail with body `body`, its Date line blanked.
std::string MailSent(const std::string& body) {
  return "MAIL FROM:<alice@quill.test>\r\nRCPT TO:<bob@quill.test>\r\nDATA\r\nDate:\r\n"
         "From: <alice@quill.test>\r\nTo: <bob@quill.test>\r\nSubject: M\r\n\r\n" +
         body + "\r\n.\r\n";
}

// The transcript with every Date line's value left out.
std::string WithoutDates(std::string transcript) {
  // The 7 skips the CRLF and "Date:", so the name stays and the value up to the next CRLF goes.
  // The search then continues from there to the Date line of the next mail. A last Date line
  // without an end would be cut to the end of the text.
  for (std::size_t at = 0; (at = transcript.find("\r\nDate:", at)) != std::string::npos;) {
    at += 7;
    transcript.erase(at, transcript.find("\r\n", at) - at);
  }
  return transcript;
}

// Follows three mails through one SendMails call. After a refused mail the client must send RSET
// before the next one. If the server refuses the RSET or a further MAIL FROM, the client says QUIT
// and carries on in a new session. If the connection is lost after a final period, that mail is
// Unknown and the later ones are not sent.
TEST(SmtpSender, SendsSeveralMailsInASessionAndTellsTheOutcomeOfEach) {
  using enum SendOutcome;
  constexpr const char* kHelo = "HELO quill.test\r\n";
  const std::string first = MailSent("one"), second = MailSent("two"), third = MailSent("three");
  const std::string mailFrom = "MAIL FROM:<alice@quill.test>\r\n";
  const std::string rcptTo = "RCPT TO:<bob@quill.test>\r\n";
  struct Case {
    const char* name;
    std::vector<S::Step> script;
    std::vector<SendOutcome> outcomes;
    // The sessions of one case run together into a single transcript, so a new session shows as
    // another HELO line.
    std::string transcript;
    // Stays empty when all mails were taken. A MAIL FROM refused after an earlier mail in the
    // session counts as no failure, since that mail is accepted in the next session.
    std::vector<MailFailure> failures = {};
  } cases[] = {
      {"all three taken in one session",
       Greeting() + Transaction() + Transaction() + Transaction() + Goodbye(),
       {Accepted, Accepted, Accepted},
       kHelo + first + second + third + "QUIT\r\n"},
      {"the second's data refused for good: a reset, and the third goes",
       Greeting() + Transaction() + Transaction("554 5.7.1 rejected\r\n") +
           Answered("250 2.0.0 Ok\r\n") + Transaction() + Goodbye(),
       {Accepted, NotSent, Accepted},
       kHelo + first + second + "RSET\r\n" + third + "QUIT\r\n",
       {{kMessageBoxWarning, "FAILED EMAIL", false}}},
      {"the second's recipient refused: its transaction is reset before the third",
       Greeting() + Transaction() + Answered(kReplies[2]) + Answered("450 4.2.0 busy\r\n") +
           Answered("250 2.0.0 Ok\r\n") + Transaction() + Goodbye(),
       {Accepted, NotSent, Accepted},
       kHelo + first + mailFrom + rcptTo + "RSET\r\n" + third + "QUIT\r\n",
       {{kMessageBoxWarning, "BAD RECIPIENT", true}}},
      {"the connection lost after the second's final period: the third is not sent",
       Greeting() + Transaction() + Answered(kReplies[2]) + Answered(kReplies[3]) +
           Answered(kReplies[4]) + std::vector<S::Step>{S::Hear("\r\n.\r\n"), S::Close()},
       {Accepted, Unknown, NotSent},
       kHelo + first + second,
       {{kMessageBoxWarning, "FAILED EMAIL", true}}},
      {"a server that takes one mail per session: each later one in a session of its own",
       Greeting() + Transaction() + Answered("503 5.5.1 one mail per session\r\n") + Goodbye() +
           std::vector<S::Step>{S::Accept()} + Greeting() + Transaction() +
           Answered("421 4.7.0 enough\r\n") + Goodbye() + std::vector<S::Step>{S::Accept()} +
           Greeting() + Transaction() + Goodbye(),
       {Accepted, Accepted, Accepted},
       kHelo + first + mailFrom + "QUIT\r\n" + kHelo + second + mailFrom + "QUIT\r\n" + kHelo +
           third + "QUIT\r\n"},
      {"a server that refuses the reset: the rest goes in a new session",
       Greeting() + Transaction() + Transaction("550 5.7.1 no\r\n") +
           Answered("502 5.5.2 no RSET\r\n") + Goodbye() + std::vector<S::Step>{S::Accept()} +
           Greeting() + Transaction() + Goodbye(),
       {Accepted, NotSent, Accepted},
       kHelo + first + second + "RSET\r\nQUIT\r\n" + kHelo + third + "QUIT\r\n",
       {{kMessageBoxWarning, "FAILED EMAIL", false}}},
  };
  const std::string bodies[] = {"one", "two", "three"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    MailClient client = ClientFor(server);
    client.showFailures = false;
    const std::string to = kTo, subject = "M";
    const MailHeaders headers;
    std::vector<OutgoingMail> mails;
    for (const std::string& body : bodies) mails.push_back({to, subject, body, headers});
    EXPECT_EQ(client.SendMails(kLoopback, kFrom, mails), c.outcomes);
    EXPECT_EQ(WithoutDates(server.Transcript()), c.transcript);
    EXPECT_TRUE(server.Completed()) << server.Problem();
    // The failures are compared whole, so a surplus entry, for example one for the refused RSET,
    // would fail the case.
    EXPECT_EQ(client.Failures(), c.failures);
  }
}

// A socket whose first write that holds `cue` fails as a send without progress
// does; the writes after it go through again.
class SocketFailingOnce : public MailSocket {
 public:
  SocketFailingOnce(const Timeouts& timeouts, std::string cue)
      : MailSocket(timeouts), cue_(std::move(cue)) {}

 protected:
  // The cue is looked for within a single write, so a cue split across two writes would not set
  // off the failure.
  long WriteOnce(const char* data, std::size_t size) override {
    if (!failed_ && std::string_view(data, size).find(cue_) != std::string_view::npos) {
      failed_ = true;
      // Returning -1 without calling the base class keeps these bytes from the server. Later
      // writes do go through, so a client that ignored the failure would get its final period out.
      Fail(kSocketTimedOut);
      return -1;
    }
    return MailSocket::WriteOnce(data, size);
  }

 private:
  std::string cue_;
  // Set at the first match, so that only one write fails, even if the same bytes are sent again.
  bool failed_ = false;
};

TEST(SmtpSender, ABodyThatFailedToGoOutIsNeverEndedWithThePeriod) {
  // The script ends with the 354 reply. A lone period after a cut-off body would make the server
  // take the stump for a whole mail, so the transcript must hold DATA but no final period.
  ScriptedServer server(Willing(5));
  MailClient client = ClientFor(server);
  client.showFailures = false;
  // Puts the failing socket under the client's own dialogue, while the timeouts are still those
  // the client passes in.
  client.makeSocket = [](const MailSocket::Timeouts& timeouts) {
    return std::make_unique<SocketFailingOnce>(timeouts, "the middle of the body");
  };
  EXPECT_EQ(client.SendMail(kLoopback, kFrom, kTo, "M", "start\r\nthe middle of the body\r\nend"),
            SendOutcome::NotSent);
  const std::string transcript = server.Transcript();
  EXPECT_NE(transcript.find("DATA\r\n"), std::string::npos);
  EXPECT_EQ(transcript.find("\r\n.\r\n"), std::string::npos) << transcript;
}

TEST(SmtpSender, AStopEndsTheDialogueButWaitsForTheReplyToTheData) {
  {
    SCOPED_TRACE("a silent greeting");
    MisbehavingPort port(MisbehavingPort::Kind::kSilent);
    std::atomic<bool> stop = false;
    MessageBoxRecorder boxes;
    MailClient client;
    client.smtpPort = port.Port();
    client.stopFlag = &stop;
    // The stop is set after 200 ms, while the client waits for a greeting that does not come. The
    // call must then return within 2 seconds, showing the step's text and no socket text.
    std::thread stopper([&] {
      std::this_thread::sleep_for(200ms);
      stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.SendMail(kLoopback, kFrom, kTo, "M", "b"), SendOutcome::NotSent);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed Init Hand SHAKE"});
  }
  {
    SCOPED_TRACE("the reply to the data comes after the stop");
    std::atomic<bool> stop = false;
    ScriptedServer server(Willing(5) + std::vector<S::Step>{HearStep(5),
                                                            S::Drip("250 Ok\r\n", 100ms), S::Hear(),
                                                            S::Say(kReplies[6])});
    MailClient client = ClientFor(server);
    client.stopFlag = &stop;
    client.showFailures = false;
    // The stop is timed for when the reply to the data is still outstanding. With the final period
    // out the server may already have taken the mail, so giving up now would leave its fate
    // unknown; the client must wait and report Accepted.
    std::thread stopper([&] {
      std::this_thread::sleep_for(150ms);
      stop = true;
    });
    EXPECT_EQ(client.SendMail(kLoopback, kFrom, kTo, "M", "b"), SendOutcome::Accepted);
    stopper.join();
    server.Transcript();
  }
}

// Without a connection no step of the dialogue has begun, so one box with the socket's own text is
// expected and no step text.
TEST(SmtpSender, ConnectionFailuresShowOnlyTheSocketText) {
  {
    SCOPED_TRACE("refused");
    MisbehavingPort port(MisbehavingPort::Kind::kRefusing);
    MessageBoxRecorder boxes;
    MailClient client;
    client.smtpPort = port.Port();
    client.SendMail(kLoopback, kFrom, kTo, "M", "b");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{SocketText(kSocketConnectionRefused)});
  }
  {
    SCOPED_TRACE("unresolvable host");
    MessageBoxRecorder boxes;
    // A label in a host name may hold at most 63 characters, so this one of 70 cannot be resolved,
    // whatever name server the machine uses.
    MailClient().SendMail(std::string(70, 'a') + ".invalid", kFrom, kTo, "M", "b");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{SocketText(kSocketInvalidArgument)});
  }
}

TEST(SmtpSender, ASilentServerEndsTheDialogueWithinTheBound) {
  MisbehavingPort port(MisbehavingPort::Kind::kSilent);
  MessageBoxRecorder boxes;
  MailClient client;
  client.smtpPort = port.Port();
  // Only the receive timeout is shortened, as it is the wait for the greeting that has to end. The
  // limit of 5 seconds below leaves room for a slow machine.
  client.socketTimeouts.receive = 300ms;
  auto start = std::chrono::steady_clock::now();
  client.SendMail(kLoopback, kFrom, kTo, "M", "b");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A timeout gives two boxes, the step first and then the socket error; the stop and the closed
  // connection tested above give the step alone.
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{"Failed Init Hand SHAKE", SocketText(kSocketTimedOut)}));
}

}  // namespace
