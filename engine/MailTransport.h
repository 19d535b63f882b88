#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MailHeaders.h"
#include "MailOutcome.h"
#include "SettingsFile.h"
#include "Text.h"

// How one mail operation went; the failures are for the caller to show.
struct MailAttempt {
  bool ok = true;  // sent and taken, or the mailbox read through to its end
  SendOutcome sent = SendOutcome::Accepted;
  std::vector<MailFailure> failures;
  // The pause the server asks between logins (RFC 2449 LOGIN-DELAY), in ms;
  // nothing when no login was sent.
  std::optional<std::uint32_t> loginDelay = std::nullopt;
  // Mails a fetch left in the mailbox as too large to read, each told once.
  std::size_t tooLargeLeft = 0;
};

// The engine's two mail operations, behind one seam so that tests can run the
// conversations without servers. `stop` ends a dialogue at its next wait.
class MailTransport {
 public:
  virtual ~MailTransport() = default;

  // One mail from the account's own address through its SMTP server; the
  // header lines follow the Subject (none: the mail of the plain exchange).
  virtual MailAttempt SendMail(const MailSettings& account, const std::string& to,
                               const std::string& subject, const MailHeaders& headers,
                               const std::string& body, bool convertBody,
                               const std::atomic<bool>& stop) = 0;

  // One session: takes and deletes every mail of the account's mailbox whose
  // Subject is one of `markers`, those of markers[i] into mails[i].
  virtual MailAttempt FetchMailsOfKinds(const MailSettings& account, const StringArray& markers,
                                        std::vector<StringArray>& mails,
                                        const std::atomic<bool>& stop) = 0;

  // The same for one marker.
  MailAttempt FetchMails(const MailSettings& account, const std::string& marker, StringArray& mails,
                         const std::atomic<bool>& stop) {
    std::vector<StringArray> ofKinds;
    MailAttempt attempt = FetchMailsOfKinds(account, {marker}, ofKinds, stop);
    mails = ofKinds.empty() ? StringArray{} : std::move(ofKinds[0]);
    return attempt;
  }
};
