#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "EventSink.h"
#include "IdentityKey.h"
#include "MailTransport.h"
#include "PeerKeyBook.h"

// Seals the exchanges with every peer whose key the user has confirmed, over
// another transport. Mails to and from every other address pass untouched, so
// that copies without keys exchange exactly as before. From a guarded peer
// only mails that open with its key, name it as sender and this account as
// receiver, and were not seen before are taken; the others are dropped and
// their claimed sender is reported once. Every session also takes the key
// offers of address book peers: it stores the keys (unconfirmed) and answers
// offers with the own key.
class SealingTransport : public MailTransport {
 public:
  // `addressBook`: the address.xml holding the peers' keys; `identityPath`:
  // the own key file, made on first use.
  SealingTransport(MailTransport& inner, std::string addressBook, std::string identityPath);
  ~SealingTransport() override;

  // Where reports go; none before this is set.
  void SetReports(EventSink* sink);

  MailAttempt SendMail(const MailSettings& account, const std::string& to,
                       const std::string& subject, const MailHeaders& headers,
                       const std::string& body, bool convertBody,
                       const std::atomic<bool>& stop) override;
  MailAttempt FetchMailsOfKinds(const MailSettings& account, const StringArray& markers,
                                std::vector<StringArray>& mails,
                                const std::atomic<bool>& stop) override;

  // Sends the own public key to `peer` as an offer, which a peer's copy answers.
  MailAttempt OfferKey(const MailSettings& account, const std::string& peer,
                       const std::atomic<bool>& stop);

  // The own key pair, made on first use; null when it can be neither read nor made.
  const IdentityKey* Identity();

 private:
  // The mail as a plain copy would have received it, or empty when it must be dropped.
  std::string Unseal(const MailSettings& account, const std::string& marker,
                     const std::string& mail);
  void TakeOffers(const MailSettings& account, const StringArray& offers,
                  const std::atomic<bool>& stop);
  MailAttempt SendOffer(const MailSettings& account, const std::string& peer, bool answer,
                        const std::atomic<bool>& stop);
  void Report(const std::string& address, const std::string& message);
  // Reports once per address and reason.
  void ReportOnce(const std::string& address, const std::string& message);

  MailTransport& inner_;
  PeerKeyBook book_;
  const std::string identityPath_;

  std::mutex mutex_;
  std::unique_ptr<IdentityKey> identity_;
  EventSink* reports_ = nullptr;
  std::set<std::string> reported_;
  std::set<std::string> nonces_;
};
