/*
 * Runs a mail client against a scripted loopback server and compares the dialogue byte for byte,
 * for SMTP and POP3, in clear and under TLS. Scripts are vectors of steps joined with +, so a test
 * puts shared greeting, TLS and mail parts around its own lines. A test starts the server, points
 * a client at its port, sends or fetches, then reads the server's transcript and the messages the
 * client recorded. The last two tests drive the socket directly to check which certificate names
 * it accepts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "MailClient.h"
#include "ScriptedServer.h"
#include "SecurityMessages.h"
#include "TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using S = ScriptedServer;

constexpr const char* kFrom = "alice@quill.test";
constexpr const char* kTo = "bob@quill.test";
constexpr const char* kHost = "localhost";  // what the test certificate names
// The encoded logins expected below and kPopLogin carry this same password; change them together.
constexpr const char* kPassword = "secret";
constexpr const char* kPlainLogin = "AGCosOOtRXHhM2JgsP==";  // "\0alice\0secret"

// The CA the clients trust and the server certificate it issued for kHost.
const TestCertificates& Trusted() {
  // Made once, at the first call, and shared by the tests of this process. Another
  // TestCertificates has a CA of its own, which the refusal tests rely on.
  static const TestCertificates certificates;
  return certificates;
}

// Joins two scripts in order. The left one is taken by value, so a chain such as kGreeting + x +
// kMailTaken leaves the shared constants untouched. A bare braced list cannot be an operand of +,
// hence the vectors spelled out in the cases.
std::vector<S::Step> operator+(std::vector<S::Step> a, const std::vector<S::Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A server's greeting and EHLO reply, and after the login the mail taken.
const std::vector<S::Step> kGreeting = {S::Say("220 mail.quill.test ESMTP\r\n"), S::Hear()};
// Opens with a Hear, so the script before it must end with a reply. The mail itself is heard up to
// the line holding a lone dot: the default terminator would be met by its first line, and the
// server would answer in the middle of the text.
const std::vector<S::Step> kMailTaken = {S::Hear(),
                                         S::Say("250 2.1.0 Ok\r\n"),
                                         S::Hear(),
                                         S::Say("250 2.1.5 Ok\r\n"),
                                         S::Hear(),
                                         S::Say("354 go on\r\n"),
                                         S::Hear("\r\n.\r\n"),
                                         S::Say("250 2.0.0 queued\r\n"),
                                         S::Hear(),
                                         S::Say("221 Bye\r\n")};
// Follows kGreeting, whose last step heard the first EHLO. It ends by hearing the second one, sent
// inside TLS, so whatever is appended must start with the reply to it. When the client rejects the
// certificate, the script ends at the handshake.
const std::vector<S::Step> kStartTls = {S::Say("250-mail.quill.test\r\n250 STARTTLS\r\n"),
                                        S::Hear(), S::Say("220 2.0.0 Ready to start TLS\r\n"),
                                        S::StartTls(), S::Hear()};
const std::string kMailLines =
    "MAIL FROM:<alice@quill.test>\r\nRCPT TO:<bob@quill.test>\r\nDATA\r\n";

// The password is set whatever the security, so a test that wants no login must clear it. Short
// socket timeouts keep a dialogue that goes wrong from holding up the run.
MailClient SmtpClient(const ScriptedServer& server, MailSecurity security,
                      const std::string& caFile = Trusted().CaFile()) {
  MailClient client;
  client.smtpPort = server.Port();
  client.smtpSecurity = security;
  client.smtpUser = "alice";
  client.smtpPassword = kPassword;
  client.caFile = caFile;
  client.socketTimeouts = {2s, 2s, 2s};
  client.showFailures = false;
  return client;
}

// What the client sent up to the mail's text.
std::string Commands(const std::string& transcript) {
  // The 6 is the length of "DATA\r\n", so the command stays in and the mail after it is dropped. A
  // dialogue that ended before DATA comes back whole.
  std::size_t data = transcript.find("DATA\r\n");
  return data == std::string::npos ? transcript : transcript.substr(0, data + 6);
}

// Failures without a text are left out, so a test that expects one entry counts messages, not
// recorded failures.
std::vector<MailFailure> Shown(const MailClient& client) {
  std::vector<MailFailure> shown;
  for (const MailFailure& failure : client.Failures()) {
    if (!failure.text.empty()) shown.push_back(failure);
  }
  return shown;
}

// A server in clear hears the client's TLS handshake, a record of type 22.
const std::string kClientHello = "\x16\x03";

// The message without the library's " (reason)" that ends its first line.
std::string WithoutReason(std::string text) {
  // A text without a line break, or whose first line does not end with ')', comes back as it is.
  // The test for 0 keeps lineEnd - 1 from wrapping round.
  std::size_t lineEnd = text.find('\n');
  if (lineEnd == std::string::npos || lineEnd == 0 || text[lineEnd - 1] != ')') return text;
  // The last " (" before the break is taken, so an earlier bracket on the line stays. For "Failed
  // (why)\nMore" lineEnd is 12 and open is 6; erasing 6 characters leaves "Failed\nMore".
  std::size_t open = text.rfind(" (", lineEnd);
  return open == std::string::npos ? text : text.erase(open, lineEnd - open);
}

// Some replies are cut in mid-word ("250-PIPE", then "LINING"), so the client must join pieces
// until a reply is whole. In the last case the bytes after the 220 line offer AUTH PLAIN in clear,
// while the reply inside TLS offers LOGIN. A client that kept them would take them as the answer
// to its second EHLO; the expected AUTH LOGIN shows that they were dropped.
TEST(SecureSmtp, LogsInOverEachSecurityWithWhatTheServerOffers) {
  struct Case {
    const char* name;
    MailSecurity security;
    std::vector<S::Step> script;
    // The client's side up to DATA. In the second case CRAM-MD5 is listed first, yet the client
    // must pass over it and take LOGIN.
    std::string commands;
  } cases[] = {
      {"STARTTLS, an EHLO reply in pieces before and after, AUTH PLAIN", MailSecurity::StartTls,
       kGreeting +
           std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250-PIPE"),
                                S::Say("LINING\r\n250-STARTTLS\r\n250 8BITMIME\r\n"), S::Hear(),
                                S::Say("220 2.0.0 Ready to start TLS\r\n"), S::StartTls(),
                                S::Hear(), S::Say("250-mail.quill.test\r\n250-AUTH PLAIN LO"),
                                S::Say("GIN\r\n250 8BITMIME\r\n"), S::Hear(),
                                S::Say("235 2.7.0 Authentication successful\r\n")} +
           kMailTaken,
       "EHLO quill.test\r\nSTARTTLS\r\nEHLO quill.test\r\nAUTH PLAIN " + std::string(kPlainLogin) +
           "\r\n" + kMailLines},
      {"TLS from the first byte, AUTH LOGIN with its continuation lines", MailSecurity::Tls,
       std::vector<S::Step>{S::StartTls()} + kGreeting +
           std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250 AUTH CRAM-MD5 LOGIN\r\n"),
                                S::Hear(), S::Say("334 VXNlcm5hbWU6\r\n"), S::Hear(),
                                S::Say("334 UGFzc3dvcmQ6\r\n"), S::Hear(),
                                S::Say("235 2.7.0 Ok\r\n")} +
           kMailTaken,
       "EHLO quill.test\r\nAUTH LOGIN\r\nYWxpY2U=\r\nc2VjcmV0\r\n" + kMailLines},
      {"in clear with a password set, the old AUTH= form", MailSecurity::None,
       kGreeting +
           std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250 AUTH=PLAIN\r\n"), S::Hear(),
                                S::Say("235 2.7.0 Ok\r\n")} +
           kMailTaken,
       "EHLO quill.test\r\nAUTH PLAIN " + std::string(kPlainLogin) + "\r\n" + kMailLines},
      {"what came in clear after the STARTTLS reply is forgotten", MailSecurity::StartTls,
       kGreeting +
           std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250 STARTTLS\r\n"), S::Hear(),
                                S::Say("220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n"),
                                S::StartTls(), S::Hear(),
                                S::Say("250-mail.quill.test\r\n250 AUTH LOGIN\r\n"), S::Hear(),
                                S::Say("334 VXNlcm5hbWU6\r\n"), S::Hear(),
                                S::Say("334 UGFzc3dvcmQ6\r\n"), S::Hear(), S::Say("235 Ok\r\n")} +
           kMailTaken,
       "EHLO quill.test\r\nSTARTTLS\r\nEHLO quill.test\r\nAUTH LOGIN\r\nYWxpY2U=\r\nc2VjcmV0\r\n" +
           kMailLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves one connection, so each case gets its own. In the clear case the context
    // stays unused, because that script has no StartTls step.
    ScriptedServer server(c.script, Trusted().ServerContext());
    MailClient client = SmtpClient(server, c.security);
    EXPECT_EQ(client.SendMail(kHost, kFrom, kTo, "M", "body"), SendOutcome::Accepted);
    // This comes before Completed and Problem because it waits for the connection to end, and
    // their results are settled after that.
    EXPECT_EQ(Commands(server.Transcript()), c.commands);
    EXPECT_TRUE(server.Completed()) << server.Problem();
    EXPECT_TRUE(Shown(client).empty()) << Shown(client)[0].text;
  }
}

// What the client sent shows that no login leaves it before TLS stands.
TEST(SecureSmtp, EachRefusalEndsTheDialogueWithItsOwnMessage) {
  // Both must outlive the cases, which hold references. otherCa did not issue the server's
  // certificate; otherName is trusted through its own CA file, so the name is the one thing wrong
  // with it.
  const TestCertificates otherCa;
  const TestCertificates otherName({"mail.quill.test"});
  const std::string who = "localhost";
  struct Case {
    const char* name;
    MailSecurity security;
    std::vector<S::Step> script;
    const TestCertificates& server;
    std::string caFile;
    std::string host;
    std::string commands;  // all the client sent
    std::string message;   // the one message shown
    // True in one case, the 454 reply to STARTTLS, a refusal for now; the 535 to the login is
    // final.
    bool transient;
    // Set where the wording comes from the TLS library: the expected message is built with an
    // empty reason, and the shown one goes through WithoutReason first.
    bool anyReason = false;  // the library's own reason is left out of the comparison
  } cases[] = {
      {"no STARTTLS offered", MailSecurity::StartTls,
       kGreeting + std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250 AUTH PLAIN\r\n")},
       Trusted(), Trusted().CaFile(), kHost, "EHLO quill.test\r\n",
       NoStartTlsText("SMTP", who, "STARTTLS"), false},
      {"STARTTLS refused for now", MailSecurity::StartTls,
       kGreeting + std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250 STARTTLS\r\n"),
                                        S::Hear(), S::Say("454 4.7.0 TLS not available\r\n")},
       Trusted(), Trusted().CaFile(), kHost, "EHLO quill.test\r\nSTARTTLS\r\n",
       NoStartTlsText("SMTP", who, "STARTTLS"), true},
      {"a certificate from another CA", MailSecurity::StartTls, kGreeting + kStartTls, Trusted(),
       otherCa.CaFile(), kHost, "EHLO quill.test\r\nSTARTTLS\r\n",
       TlsFailureText(
           "SMTP", who, otherCa.CaFile(),
           {TlsProblem::Kind::Certificate, 20, "unable to get local issuer certificate"}),
       false},
      {"a certificate for another name", MailSecurity::StartTls, kGreeting + kStartTls, otherName,
       otherName.CaFile(), kHost, "EHLO quill.test\r\nSTARTTLS\r\n",
       TlsFailureText("SMTP", who, otherName.CaFile(),
                      {TlsProblem::Kind::HostName, 62, "hostname mismatch"}),
       false},
      {"a certificate for another address",
       MailSecurity::Tls,
       {S::StartTls()},
       otherName,
       otherName.CaFile(),
       "127.0.0.1",
       "",
       TlsFailureText("SMTP", "127.0.0.1", otherName.CaFile(),
                      {TlsProblem::Kind::HostName, 64, "IP address mismatch"}),
       false},
      {"TLS asked of a server that speaks in clear",
       MailSecurity::Tls,
       {S::Say("220 mail.quill.test ESMTP\r\n")},
       Trusted(),
       Trusted().CaFile(),
       kHost,
       kClientHello,
       TlsFailureText("SMTP", who, "", {TlsProblem::Kind::Handshake, 0, ""}),
       false,
       true},
      {"an extra CA file that cannot be read",
       MailSecurity::Tls,
       {},
       Trusted(),
       "/nonexistent/ca.pem",
       kHost,
       "",
       TlsFailureText("SMTP", who, "/nonexistent/ca.pem", {TlsProblem::Kind::CaFile, 0, ""}),
       false,
       true},
      {"no AUTH mechanism in common", MailSecurity::Tls,
       std::vector<S::Step>{S::StartTls()} + kGreeting +
           std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250 AUTH CRAM-MD5 GSSAPI\r\n")},
       Trusted(), Trusted().CaFile(), kHost, "EHLO quill.test\r\n", NoCommonAuthText(who), false},
      {"a wrong password", MailSecurity::StartTls,
       kGreeting + kStartTls +
           std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250 AUTH PLAIN\r\n"), S::Hear(),
                                S::Say("535 5.7.8 Error: authentication failed\r\n")},
       Trusted(), Trusted().CaFile(), kHost,
       "EHLO quill.test\r\nSTARTTLS\r\nEHLO quill.test\r\nAUTH PLAIN " + std::string(kPlainLogin) +
           "\r\n",
       LoginRefusedText("SMTP"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script, c.server.ServerContext());
    MailClient client = SmtpClient(server, c.security, c.caFile);
    EXPECT_EQ(client.SendMail(c.host, kFrom, kTo, "M", "body"), SendOutcome::NotSent);
    const std::string transcript = server.Transcript();
    // A handshake record differs from run to run, so one heard in clear is reduced to its first
    // two bytes; a transcript that starts otherwise is compared whole. Handshake bytes taken by a
    // StartTls step are not part of the transcript.
    EXPECT_EQ(transcript.starts_with(kClientHello) ? kClientHello : transcript, c.commands);
    std::vector<MailFailure> shown = Shown(client);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(c.anyReason ? WithoutReason(shown[0].text) : shown[0].text, c.message);
    EXPECT_EQ(shown[0].transient, c.transient);
  }
}

// Sessions share what was loaded of a CA file; a file replaced on disk is read anew.
TEST(SecureSmtp, ACaFileReplacedOnDiskIsReadAgain) {
  const TestCertificates otherCa;
  const std::filesystem::path caFile =
      std::filesystem::temp_directory_path() / ("qc-replaced-ca-" + std::to_string(getpid()));
  // Without this option copy_file fails from the second round on, when the path already exists.
  const auto copy = std::filesystem::copy_options::overwrite_existing;
  const std::vector<S::Step> taken =
      std::vector<S::Step>{S::StartTls()} + kGreeting +
      std::vector<S::Step>{S::Say("250-mail.quill.test\r\n250 AUTH PLAIN\r\n"), S::Hear(),
                           S::Say("235 2.7.0 Ok\r\n")} +
      kMailTaken;
  // The order matters: at one path the content goes from the wrong CA to the right one, is written
  // again unchanged, and goes back to the wrong one. A client that kept the first load would
  // refuse round two; one that kept the second would accept round four.
  struct Round {
    const std::string& trusted;
    SendOutcome outcome;
  } rounds[] = {{otherCa.CaFile(), SendOutcome::NotSent},
                {Trusted().CaFile(), SendOutcome::Accepted},
                {Trusted().CaFile(), SendOutcome::Accepted},
                {otherCa.CaFile(), SendOutcome::NotSent}};
  for (const Round& round : rounds) {
    std::filesystem::copy_file(round.trusted, caFile, copy);
    // The server presents the same certificate in each round, so the outcome hangs on the CA file.
    // A refused round ends in the handshake and needs no further steps.
    ScriptedServer server(
        round.outcome == SendOutcome::Accepted ? taken : std::vector{S::StartTls()},
        Trusted().ServerContext());
    MailClient client = SmtpClient(server, MailSecurity::Tls, caFile.string());
    EXPECT_EQ(client.SendMail(kHost, kFrom, kTo, "M", "body"), round.outcome);
  }
  std::filesystem::remove(caFile);
}

TEST(SecureSmtp, AServerThatWantsALoginFirstGetsItsOwnMessage) {
  ScriptedServer server(
      kGreeting +
      std::vector<S::Step>{S::Say("250 mail.quill.test\r\n"), S::Hear(),
                           S::Say("530 5.7.0 Must issue a STARTTLS command first\r\n")});
  MailClient client = SmtpClient(server, MailSecurity::None);
  // With no password there is no login to make, and the client greets with HELO instead of EHLO.
  // The 530 to MAIL FROM must then turn into the message that a login is required.
  client.smtpPassword.clear();
  EXPECT_EQ(client.SendMail(kLoopback, kFrom, kTo, "M", "body"), SendOutcome::NotSent);
  EXPECT_EQ(server.Transcript(), "HELO quill.test\r\nMAIL FROM:<alice@quill.test>\r\n");
  ASSERT_EQ(Shown(client).size(), 1u);
  EXPECT_EQ(Shown(client)[0].text, AuthRequiredText(kLoopback));
  EXPECT_FALSE(Shown(client)[0].transient);
}

// POP3: the greeting, and the steps of a fetch that finds nothing.
const std::vector<S::Step> kPopGreeting = {S::Say("+OK Dovecot ready.\r\n")};
// Answers user, pass, list and QUIT in turn. The list reply ends with a lone dot although it holds
// no message, as POP3 ends a multi-line reply that way.
const std::vector<S::Step> kLoginAndEmptyList = {S::Hear(), S::Say("+OK\r\n"),
                                                 S::Hear(), S::Say("+OK Logged in.\r\n"),
                                                 S::Hear(), S::Say("+OK 0 messages:\r\n.\r\n"),
                                                 S::Hear(), S::Say("+OK Logging out.\r\n")};
const std::string kPopLogin = "user bob\r\npass secret\r\nlist\r\nQUIT\r\n";

struct Fetched {
  bool completed;
  std::string transcript;
  std::vector<MailFailure> shown;
};

Fetched FetchFrom(ScriptedServer& server, MailSecurity security,
                  const std::string& caFile = Trusted().CaFile()) {
  MailClient client;
  client.pop3Port = server.Port();
  client.pop3Security = security;
  client.caFile = caFile;
  client.socketTimeouts = {2s, 2s, 2s};
  client.showFailures = false;
  StringArray mails;
  client.FetchMails(kHost, "bob", kPassword, mails, 1, "marker");
  // Braces evaluate from left to right: the client's result, then the transcript, which waits for
  // the connection to end, then the messages.
  return {client.FetchCompleted(), server.Transcript(), Shown(client)};
}

TEST(SecurePop3, LogsInAfterStlsOrOverTlsFromTheFirstByte) {
  {
    SCOPED_TRACE("STLS after CAPA");
    // The capability list breaks inside "STLS", so the client must join the pieces before looking
    // for it. After the handshake there is no second greeting, and the client goes straight to the
    // login.
    ScriptedServer server(
        kPopGreeting +
            std::vector<S::Step>{S::Hear(), S::Say("+OK\r\nCAPA\r\nTOP\r\nST"),
                                 S::Say("LS\r\nUSER\r\n.\r\n"), S::Hear(),
                                 S::Say("+OK Begin TLS negotiation now.\r\n"), S::StartTls()} +
            kLoginAndEmptyList,
        Trusted().ServerContext());
    Fetched fetched = FetchFrom(server, MailSecurity::StartTls);
    EXPECT_TRUE(fetched.completed);
    EXPECT_EQ(fetched.transcript, "CAPA\r\nSTLS\r\n" + kPopLogin);
    EXPECT_TRUE(fetched.shown.empty());
  }
  {
    SCOPED_TRACE("TLS from the first byte");
    ScriptedServer server(std::vector<S::Step>{S::StartTls()} + kPopGreeting + kLoginAndEmptyList,
                          Trusted().ServerContext());
    Fetched fetched = FetchFrom(server, MailSecurity::Tls);
    EXPECT_TRUE(fetched.completed);
    EXPECT_EQ(fetched.transcript, kPopLogin);
    EXPECT_TRUE(fetched.shown.empty());
  }
}

// A CAPA list without STLS ends the dialogue at once. A refused CAPA leaves the question open, so
// the client still tries STLS and gives up when that is refused too. In none of the cases may user
// or pass show in the transcript.
TEST(SecurePop3, NoTlsNoLogin) {
  const TestCertificates otherCa;
  struct Case {
    const char* name;
    MailSecurity security;
    std::vector<S::Step> script;
    std::string caFile;
    std::string commands;
    std::string message;
  } cases[] = {
      {"STLS not listed", MailSecurity::StartTls,
       kPopGreeting + std::vector<S::Step>{S::Hear(), S::Say("+OK\r\nUSER\r\n.\r\n")},
       Trusted().CaFile(), "CAPA\r\n", NoStartTlsText("POP3", kHost, "STLS")},
      {"STLS refused by a server without CAPA", MailSecurity::StartTls,
       kPopGreeting + std::vector<S::Step>{S::Hear(), S::Say("-ERR unknown command\r\n"), S::Hear(),
                                           S::Say("-ERR no TLS here\r\n")},
       Trusted().CaFile(), "CAPA\r\nSTLS\r\n", NoStartTlsText("POP3", kHost, "STLS")},
      {"a certificate from another CA",
       MailSecurity::Tls,
       {S::StartTls()},
       otherCa.CaFile(),
       "",
       TlsFailureText(
           "POP3", kHost, otherCa.CaFile(),
           {TlsProblem::Kind::Certificate, 20, "unable to get local issuer certificate"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script, Trusted().ServerContext());
    Fetched fetched = FetchFrom(server, c.security, c.caFile);
    EXPECT_FALSE(fetched.completed);
    EXPECT_EQ(fetched.transcript, c.commands);
    ASSERT_EQ(fetched.shown.size(), 1u);
    EXPECT_EQ(fetched.shown[0].text, c.message);
    EXPECT_FALSE(fetched.shown[0].transient);
  }
}

}  // namespace

// Each case asks for mail.quill.test. Matching within a label would let both "m*" and "*l" cover
// "mail"; the test demands that neither does.
TEST(SecureSocket, AWildcardStandsForAWholeLabelOnly) {
  struct Case {
    const char* certified;
    bool verifies;
  } cases[] = {
      {"*.quill.test", true},
      {"m*.quill.test", false},
      {"*l.quill.test", false},
      {"mail.quill.test", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certified);
    const TestCertificates certificates({c.certified});
    ScriptedServer server({S::StartTls(), S::Say("+OK\r\n")}, certificates.ServerContext());
    MailSocket socket({2s, 2s, 2s});
    // The lookup gives the loopback address for whatever name is asked, so no name service is
    // needed; the certificate is still checked against the name.
    socket.SetNameLookup([](const std::string&) { return std::vector<std::string>{kLoopback}; });
    ASSERT_TRUE(socket.Create() && socket.Connect("mail.quill.test", server.Port()));
    // The client trusts the CA that issued this certificate, so a refusal comes from the name
    // alone.
    EXPECT_EQ(socket.StartTls("mail.quill.test", certificates.CaFile()), c.verifies);
    EXPECT_EQ(socket.TlsFailure().kind,
              c.verifies ? TlsProblem::Kind::None : TlsProblem::Kind::HostName);
    // Read what the server says inside the session, so that it is done writing before the close.
    std::string greeting;
    // After a refused name there is no session to read from, and greeting stays empty.
    if (c.verifies) socket.ReceiveText(greeting);
    EXPECT_EQ(greeting, c.verifies ? "+OK\r\n" : "");
    // Closed before Transcript, which waits for the connection to end.
    socket.Close();
    server.Transcript();
  }
}

TEST(SecureSocket, AServerReachedOverIpv6VerifiesByItsAddress) {
  if (!HasLoopback6()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  // The address itself is among the certified names, because the client is given no host name to
  // check.
  const TestCertificates certificates({"localhost", "::1"});
  ScriptedServer server({S::StartTls(), S::Say("+OK\r\n")}, certificates.ServerContext(),
                        {kLoopback6});
  MailSocket socket({2s, 2s, 2s});
  ASSERT_TRUE(socket.Create() && socket.Connect(kLoopback6, server.Port()));
  EXPECT_TRUE(socket.StartTls(kLoopback6, certificates.CaFile()));
  EXPECT_EQ(socket.TlsFailure().kind, TlsProblem::Kind::None);
  std::string greeting;
  socket.ReceiveText(greeting);
  EXPECT_EQ(greeting, "+OK\r\n");
  socket.Close();
  server.Transcript();
}
