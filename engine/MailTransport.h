#pragma once

#include <string>

#include "SettingsFile.h"
#include "Text.h"

// The engine's two mail operations, behind one seam so that tests can run the
// conversations without servers. Both report failures to the user themselves.
class MailTransport {
 public:
  virtual ~MailTransport() = default;

  // One mail from the account's own address through its SMTP server.
  virtual void SendMail(const MailSettings& account, const std::string& to,
                        const std::string& subject, const std::string& body, bool convertBody) = 0;

  // Takes and deletes every mail of the account's mailbox whose Subject is `marker`.
  virtual int FetchMails(const MailSettings& account, const std::string& marker,
                         StringArray& mails) = 0;
};
