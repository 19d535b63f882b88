#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "ExchangeMail.h"
#include "MailOutcome.h"
#include "SettingsFile.h"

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
  // The largest mail the SMTP server takes, as its EHLO reply announced it
  // (SIZE, RFC 1870), 0 when it announced none; nothing without an EHLO reply.
  std::optional<std::uint64_t> announcedSize = std::nullopt;
};

// How a batch of sends went: `ok` when every mail was taken, `sent` the first
// outcome that was not.
MailAttempt BatchAttempt(const std::vector<SendOutcome>& sent, std::vector<MailFailure> failures);

// The engine's two mail operations, behind one seam so that tests can run the
// conversations without servers. Mails cross it parsed, in program text.
// `stop` ends a dialogue at its next wait.
class MailTransport {
 public:
  virtual ~MailTransport() = default;

  // One mail from the account's own address through its SMTP server.
  virtual MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                               std::stop_token stop) = 0;

  // The mails in order, `sent` the outcome of each, as BatchAttempt tells. By
  // default one SendMail each, the rest not sent after the first not taken.
  virtual MailAttempt SendMails(const MailSettings& account, const std::vector<ExchangeMail>& mails,
                                std::vector<SendOutcome>& sent, std::stop_token stop);

  // One session: takes and deletes every mail of the account's mailbox of one
  // of `kinds`, each under its kind in `mails`.
  virtual MailAttempt FetchMails(const MailSettings& account,
                                 const std::vector<ExchangeKind>& kinds, MailsByKind& mails,
                                 std::stop_token stop) = 0;

  // Waits up to `milliseconds` for news of the account's mailbox: until new
  // mail may be there, the time is up or `stop` comes. False at once when
  // this transport cannot tell of news for the account; the caller then
  // pauses on its own clock.
  virtual bool WaitForNews(const MailSettings& /*account*/, std::uint32_t /*milliseconds*/,
                           std::stop_token /*stop*/) {
    return false;
  }
};
