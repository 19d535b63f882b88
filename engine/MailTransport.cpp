/*
 * Sends a batch one mail at a time and sums up the single outcomes as one attempt.
 */
#include "MailTransport.h"

#include <algorithm>

MailAttempt BatchAttempt(const std::vector<SendOutcome>& sent, std::vector<MailFailure> failures) {
  auto notTaken = std::ranges::find_if(
      sent, [](SendOutcome outcome) { return outcome != SendOutcome::Accepted; });
  return {notTaken == sent.end(), notTaken == sent.end() ? SendOutcome::Accepted : *notTaken,
          std::move(failures)};
}

MailAttempt MailTransport::SendMails(const MailSettings& account,
                                     const std::vector<ExchangeMail>& mails,
                                     std::vector<SendOutcome>& sent, std::stop_token stop) {
  // Mails after the first one not taken keep this value: with the second of three refused, the
  // list reads Accepted, the refusal, NotSent, and the attempt reports the refusal.
  sent.assign(mails.size(), SendOutcome::NotSent);
  std::vector<MailFailure> failures;
  std::optional<std::uint64_t> announcedSize;
  for (std::size_t i = 0; i < mails.size() && (i == 0 || sent[i - 1] == SendOutcome::Accepted);
       ++i) {
    MailAttempt one = SendMail(account, mails[i], stop);
    sent[i] = one.sent;
    failures.insert(failures.end(), one.failures.begin(), one.failures.end());
    // A mail that learnt no size leaves the one from an earlier mail.
    if (one.announcedSize) announcedSize = one.announcedSize;
  }
  MailAttempt attempt = BatchAttempt(sent, std::move(failures));
  attempt.announcedSize = announcedSize;
  return attempt;
}
