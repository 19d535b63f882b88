#include "MailClientTransport.h"

#include "MailClient.h"

void MailClientTransport::SendMail(const MailSettings& account, const std::string& to,
                                   const std::string& subject, const std::string& body,
                                   bool convertBody) {
  MailClient client;
  client.convertBody = convertBody;
  client.smtpPort = smtpPort_;
  client.pop3Port = pop3Port_;
  client.SendMail(account.smtp, account.email, to, subject, body);
}

int MailClientTransport::FetchMails(const MailSettings& account, const std::string& marker,
                                    StringArray& mails) {
  MailClient client;
  client.smtpPort = smtpPort_;
  client.pop3Port = pop3Port_;
  return client.FetchMails(account.pop, account.user, account.pass, mails, 1, marker);
}
