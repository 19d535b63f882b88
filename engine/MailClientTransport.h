#pragma once

#include "MailTransport.h"
#include "MailboxMemory.h"

// The engine's mail operations over the program's own SMTP and POP3 client,
// with the ports, security and logins of the account's settings. The one
// place where exchange mails become mail texts and back.
class MailClientTransport : public MailTransport {
 public:
  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override;
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override;

 private:
  MailboxMemory memory_;
};
