#pragma once

#include "MailTransport.h"
#include "MailboxMemory.h"

// The engine's mail operations over the program's own SMTP and POP3 client,
// with the ports, security and logins of the account's settings.
class MailClientTransport : public MailTransport {
 public:
  MailAttempt SendMail(const MailSettings& account, const std::string& to,
                       const std::string& subject, const MailHeaders& headers,
                       const std::string& body, bool convertBody,
                       const std::atomic<bool>& stop) override;
  MailAttempt FetchMailsOfKinds(const MailSettings& account, const StringArray& markers,
                                std::vector<StringArray>& mails,
                                const std::atomic<bool>& stop) override;

 private:
  MailboxMemory memory_;
};
