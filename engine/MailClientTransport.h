#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "MailTransport.h"
#include "MailboxMemory.h"
#include "SharedImapConnection.h"

// The engine's mail operations over the program's own SMTP and POP3 client,
// or its IMAP reader, with the ports, security and logins of the account's
// settings. The one place where exchange mails become mail texts and back.
class MailClientTransport : public MailTransport {
 public:
  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override;
  // Over one SMTP session, or more when the server takes no more in one.
  MailAttempt SendMails(const MailSettings& account, const std::vector<ExchangeMail>& mails,
                        std::vector<SendOutcome>& sent, std::stop_token stop) override;
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override;
  // With IMAP over the account's kept connection; POP3 cannot tell of news.
  bool WaitForNews(const MailSettings& account, std::uint32_t milliseconds,
                   std::stop_token stop) override;
  // The IMAP logins sent by every kept connection so far.
  std::size_t ImapLogins() const;

 private:
  // One IMAP connection per account kept open for its fetches and waits.
  SharedImapConnection& ImapConnection(const MailSettings& account);

  MailboxMemory memory_;
  mutable std::mutex imapMutex_;
  std::map<std::string, std::unique_ptr<SharedImapConnection>> imap_;  // by account and connection
};
