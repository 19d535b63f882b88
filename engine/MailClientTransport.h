#pragma once

#include <cstdint>

#include "MailTransport.h"
#include "MailboxMemory.h"

// The engine's mail operations over the program's own SMTP and POP3 client,
// which keeps what it learnt of the mailbox for as long as it lives.
class MailClientTransport : public MailTransport {
 public:
  MailClientTransport() = default;
  // Other ports than 25 and 110 are for tests and benchmarks only.
  MailClientTransport(std::uint16_t smtpPort, std::uint16_t pop3Port)
      : smtpPort_(smtpPort), pop3Port_(pop3Port) {}

  MailAttempt SendMail(const MailSettings& account, const std::string& to,
                       const std::string& subject, const std::string& body, bool convertBody,
                       const std::atomic<bool>& stop) override;
  MailAttempt FetchMailsOfKinds(const MailSettings& account, const StringArray& markers,
                                std::vector<StringArray>& mails,
                                const std::atomic<bool>& stop) override;

 private:
  MailboxMemory memory_;
  std::uint16_t smtpPort_ = 25;
  std::uint16_t pop3Port_ = 110;
};
