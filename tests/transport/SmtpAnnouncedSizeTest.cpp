/*
 * Runs SendMail against a scripted loopback server and checks what AnnouncedSize reports
 * afterwards. Taking builds a whole accepted session around one EHLO reply, so the cases differ
 * only in the SIZE line. A number comes back as it stands, a missing or unreadable limit gives 0,
 * and a session greeted with HELO leaves nullopt.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "MailClient.h"
#include "ScriptedServer.h"

namespace {

using namespace std::chrono_literals;
using S = ScriptedServer;

// A server that takes the mail after the EHLO reply `ehlo` and AUTH PLAIN.
std::vector<S::Step> Taking(const std::string& ehlo) {
  // Hear and Say take turns with the client's commands; the data step waits for the lone period
  // instead, since the message itself runs over several lines.
  return {S::Say("220 mail.quill.test ESMTP\r\n"),
          S::Hear(),
          S::Say(ehlo),
          S::Hear(),
          S::Say("235 2.7.0 Authenticated\r\n"),
          S::Hear(),
          S::Say("250 2.1.0 Ok\r\n"),
          S::Hear(),
          S::Say("250 2.1.5 Ok\r\n"),
          S::Hear(),
          S::Say("354 go on\r\n"),
          S::Hear("\r\n.\r\n"),
          S::Say("250 2.0.0 queued\r\n"),
          S::Hear(),
          S::Say("221 Bye\r\n")};
}

}  // namespace

// What the owner of a transfer sizes its chunk mails by.
TEST(SmtpSender, KeepsTheMailSizeTheServerAnnounces) {
  struct Case {
    const char* what;
    std::string ehlo;
    std::optional<std::uint64_t> announced;
  };
  const Case cases[] = {
      {"SIZE with a limit", "250-mail.quill.test\r\n250-SIZE 10240000\r\n250 AUTH PLAIN\r\n",
       10240000},
      {"SIZE without one", "250-mail.quill.test\r\n250-size\r\n250 AUTH PLAIN\r\n", 0},
      {"SIZE that does not read", "250-mail.quill.test\r\n250-SIZE ten\r\n250 AUTH PLAIN\r\n", 0},
      {"no SIZE", "250-mail.quill.test\r\n250 AUTH PLAIN\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(Taking(c.ehlo));
    MailClient client;
    client.smtpPort = server.Port();
    // With a user name and password set the client greets with EHLO and logs in; the client
    // further down has neither.
    client.smtpUser = "alice";
    client.smtpPassword = "secret";
    client.socketTimeouts = {2s, 2s, 2s};
    client.showFailures = false;
    EXPECT_EQ(client.SendMail("127.0.0.1", "alice@quill.test", "bob@quill.test", "subject", "body"),
              SendOutcome::Accepted);
    EXPECT_EQ(client.AnnouncedSize(), c.announced);
  }
  // The plain dialogue greets with HELO, whose reply announces nothing.
  ScriptedServer helo({S::Say("220 mail.quill.test ESMTP\r\n"), S::Hear(),
                       S::Say("250-mail.quill.test\r\n250 SIZE 1000\r\n"), S::Close()});
  MailClient plain;
  plain.smtpPort = helo.Port();
  plain.socketTimeouts = {2s, 2s, 2s};
  plain.showFailures = false;
  // The script closes after the HELO reply, so this mail cannot go through; only the announced
  // size matters here.
  plain.SendMail("127.0.0.1", "alice@quill.test", "bob@quill.test", "subject", "body");
  EXPECT_EQ(plain.AnnouncedSize(), std::nullopt);
}
