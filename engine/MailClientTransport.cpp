#include "MailClientTransport.h"

#include "ExchangeKind.h"
#include "MailClient.h"
#include "SettingsCheck.h"

namespace {

MailClient Client(const MailSettings& account, const std::atomic<bool>& stop) {
  MailClient client;
  client.smtpPort = account.smtpPort;
  client.pop3Port = account.popPort;
  client.smtpSecurity = account.smtpSecurity;
  client.pop3Security = account.popSecurity;
  client.caFile = account.caFile;
  // One account is the common case: the POP3 login serves SMTP AUTH as well,
  // but never in clear unless the user set an SMTP password of its own.
  client.smtpUser = account.smtpUser.empty() ? account.user : account.smtpUser;
  client.smtpPassword = SmtpLoginPassword(account);
  client.stopFlag = &stop;
  client.showFailures = false;
  return client;
}

}  // namespace

MailAttempt MailClientTransport::SendMail(const MailSettings& account, const std::string& to,
                                          const std::string& subject, const MailHeaders& headers,
                                          const std::string& body, bool convertBody,
                                          const std::atomic<bool>& stop) {
  MailClient client = Client(account, stop);
  client.convertBody = convertBody;
  SendOutcome sent = client.SendMail(account.smtp, account.email, to, subject, body, headers);
  return {sent == SendOutcome::Accepted, sent, client.Failures()};
}

MailAttempt MailClientTransport::FetchMailsOfKinds(const MailSettings& account,
                                                   const StringArray& markers,
                                                   std::vector<StringArray>& mails,
                                                   const std::atomic<bool>& stop) {
  MailClient client = Client(account, stop);
  client.mailboxMemory = &memory_;
  client.ownMarkers = AllSubjectMarkers();
  client.FetchMailsOfKinds(account.pop, account.user, account.pass, markers, mails, 1);
  MailAttempt attempt{client.FetchCompleted(), SendOutcome::Accepted, client.Failures()};
  if (client.LoginSent()) {
    auto capabilities = memory_.CapabilitiesOf(client.Connection());
    attempt.loginDelay =
        capabilities ? static_cast<std::uint32_t>(capabilities->loginDelay.count() * 1000) : 0;
  }
  attempt.tooLargeLeft = client.TooLargeLeft();
  return attempt;
}
