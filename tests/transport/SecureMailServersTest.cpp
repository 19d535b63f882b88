/*
 * Sends and fetches mail over TLS through mail servers running on this machine, and checks that
 * each kind of refusal gives its own message. The fixture builds clients from the accounts it
 * inherits, which supply user, password and CA file. The first test sends a mail with a unique
 * marker, then polls the other account until it arrives. The second repeats such calls with a
 * wrong CA, security mode or password and compares the recorded messages.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "LocalAccountsTest.h"
#include "LocalMailServers.h"
#include "MailClient.h"
#include "SecurityMessages.h"

namespace {

using namespace std::chrono_literals;

// The local servers' TLS ports, reached as a provider's account is: what
// goes through, and each refusal with its one message.
class SecureMailServers : public LocalAccountsTest {
 protected:
  // The password is a parameter so that a test can pass a wrong one or none; user and CA file come
  // from the account.
  MailClient Smtp(unsigned port, MailSecurity security, const std::string& password) const {
    MailClient client;
    client.smtpPort = static_cast<std::uint16_t>(port);
    client.smtpSecurity = security;
    client.smtpUser = alice_.user;
    client.smtpPassword = password;
    client.caFile = alice_.caFile;
    client.showFailures = false;
    return client;
  }

  // Takes no account: user and password are given to FetchMails, and the CA file is a parameter so
  // that a test can leave it empty.
  MailClient Pop3(unsigned port, MailSecurity security, const std::string& caFile) const {
    MailClient client;
    client.pop3Port = static_cast<std::uint16_t>(port);
    client.pop3Security = security;
    client.caFile = caFile;
    client.showFailures = false;
    return client;
  }

  // The counter tells the calls of one process apart, and the process id tells processes running
  // at once apart, so a fetch by marker does not take another test's mail. The first call in
  // process 4711 gives "/////QC TLS test 4711-1/////".
  static std::string Marker() {
    static int counter = 0;
    return "/////QC TLS test " + std::to_string(getpid()) + "-" + std::to_string(++counter) +
           "/////";
  }

  static std::vector<std::string> Shown(const MailClient& client) {
    std::vector<std::string> texts;
    for (const MailFailure& failure : client.Failures()) {
      if (!failure.text.empty()) texts.push_back(failure.text);
    }
    return texts;
  }
};

TEST_F(SecureMailServers, AMailSentOnEachSubmissionPortIsFetchedOnEachPop3Way) {
  struct Way {
    unsigned smtpPort;
    MailSecurity smtp;
    unsigned popPort;
    MailSecurity pop;
  };
  // Together the two pairs use an upgrade from clear and TLS from the first byte once each for
  // sending and once each for fetching.
  for (Way way : {Way{kSubmissionPort, MailSecurity::StartTls, kPop3sPort, MailSecurity::Tls},
                  Way{kSubmissionsPort, MailSecurity::Tls, 110, MailSecurity::StartTls}}) {
    SCOPED_TRACE(way.smtpPort);
    const std::string marker = Marker();
    MailClient sender = Smtp(way.smtpPort, way.smtp, alice_.password);
    EXPECT_EQ(sender.SendMail(kMailServerHost, alice_.address, bob_.address, marker, "over TLS"),
              SendOutcome::Accepted);
    EXPECT_TRUE(Shown(sender).empty()) << Shown(sender)[0];
    StringArray mails;
    MailClient fetcher = Pop3(way.popPort, way.pop, bob_.caFile);
    // An accepted mail may reach the mailbox a little later, so the fetch is repeated, with 50 ms
    // after each try, until the mail is there or 30 s are over.
    for (auto end = std::chrono::steady_clock::now() + 30s;
         mails.empty() && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      fetcher.FetchMails(kMailServerHost, bob_.user, bob_.password, mails, 1, marker);
    }
    // Ends the test when the count is off, since the next line reads the first mail.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(GetBody(mails[0]), "over TLS");
    EXPECT_TRUE(fetcher.FetchCompleted());
  }
}

TEST_F(SecureMailServers, EachRefusalShowsItsOwnMessage) {
  const std::string server = kMailServerHost;
  const TlsProblem otherCa{TlsProblem::Kind::Certificate, 20,
                           "unable to get local issuer certificate"};
  {
    SCOPED_TRACE("587 with a CA the client does not trust");
    MailClient client = Smtp(kSubmissionPort, MailSecurity::StartTls, alice_.password);
    // Without the extra CA file the issuer of the server's certificate is unknown to the client;
    // the expected message is built with an empty file name too.
    client.caFile.clear();
    EXPECT_EQ(client.SendMail(server, alice_.address, bob_.address, Marker(), "b"),
              SendOutcome::NotSent);
    EXPECT_EQ(Shown(client), std::vector<std::string>{TlsFailureText("SMTP", server, "", otherCa)});
  }
  {
    SCOPED_TRACE("995 with a CA the client does not trust");
    MailClient client = Pop3(kPop3sPort, MailSecurity::Tls, "");
    StringArray mails;
    client.FetchMails(server, bob_.user, bob_.password, mails, 1, Marker());
    EXPECT_EQ(Shown(client), std::vector<std::string>{TlsFailureText("POP3", server, "", otherCa)});
  }
  {
    SCOPED_TRACE("STARTTLS asked of port 25, which has none");
    MailClient client = Smtp(25, MailSecurity::StartTls, alice_.password);
    client.SendMail(server, alice_.address, bob_.address, Marker(), "b");
    EXPECT_EQ(Shown(client), std::vector<std::string>{NoStartTlsText("SMTP", server, "STARTTLS")});
  }
  {
    SCOPED_TRACE("a wrong SMTP password");
    MailClient client = Smtp(kSubmissionPort, MailSecurity::StartTls, "wrong");
    client.SendMail(server, alice_.address, bob_.address, Marker(), "b");
    EXPECT_EQ(Shown(client), std::vector<std::string>{LoginRefusedText("SMTP")});
    EXPECT_FALSE(client.Failures()[0].transient);
  }
  {
    SCOPED_TRACE("a wrong POP3 password over TLS");
    MailClient client = Pop3(kPop3sPort, MailSecurity::Tls, bob_.caFile);
    StringArray mails;
    client.FetchMails(server, bob_.user, "wrong", mails, 1, Marker());
    EXPECT_EQ(Shown(client), std::vector<std::string>{LoginRefusedText("POP3")});
  }
  {
    SCOPED_TRACE("587 in clear, as port 25 is used");
    // With an empty password no login is tried, so it is the server that refuses the mail.
    MailClient client = Smtp(kSubmissionPort, MailSecurity::None, "");
    client.SendMail(server, alice_.address, bob_.address, Marker(), "b");
    EXPECT_EQ(Shown(client), std::vector<std::string>{AuthRequiredText(server)});
  }
  {
    SCOPED_TRACE("587 in clear with a password: no AUTH is offered before TLS");
    // Port and mode are the same as in the block above; the password alone changes the message,
    // because the client now looks for an AUTH mechanism.
    MailClient client = Smtp(kSubmissionPort, MailSecurity::None, alice_.password);
    client.SendMail(server, alice_.address, bob_.address, Marker(), "b");
    EXPECT_EQ(Shown(client), std::vector<std::string>{NoCommonAuthText(server)});
  }
}

}  // namespace
