#include "MailClientTransport.h"

#include "MailClient.h"

namespace {

MailClient Client(std::uint16_t smtpPort, std::uint16_t pop3Port, const std::atomic<bool>& stop) {
  MailClient client;
  client.smtpPort = smtpPort;
  client.pop3Port = pop3Port;
  client.stopFlag = &stop;
  client.showFailures = false;
  return client;
}

}  // namespace

MailAttempt MailClientTransport::SendMail(const MailSettings& account, const std::string& to,
                                          const std::string& subject, const std::string& body,
                                          bool convertBody, const std::atomic<bool>& stop) {
  MailClient client = Client(smtpPort_, pop3Port_, stop);
  client.convertBody = convertBody;
  SendOutcome sent = client.SendMail(account.smtp, account.email, to, subject, body);
  return {sent == SendOutcome::Accepted, sent, client.Failures()};
}

MailAttempt MailClientTransport::FetchMailsOfKinds(const MailSettings& account,
                                                   const StringArray& markers,
                                                   std::vector<StringArray>& mails,
                                                   const std::atomic<bool>& stop) {
  MailClient client = Client(smtpPort_, pop3Port_, stop);
  client.mailboxMemory = &memory_;
  client.FetchMailsOfKinds(account.pop, account.user, account.pass, markers, mails, 1);
  MailAttempt attempt{client.FetchCompleted(), SendOutcome::Accepted, client.Failures()};
  if (auto capabilities = memory_.CapabilitiesOf(client.MailboxName())) {
    attempt.loginDelay = static_cast<std::uint32_t>(capabilities->loginDelay.count() * 1000);
  }
  return attempt;
}
