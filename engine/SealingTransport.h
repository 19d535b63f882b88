#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "EventSink.h"
#include "IdentityKey.h"
#include "KeyStore.h"
#include "MailTransport.h"

// Seals the exchanges with every peer whose key the user has confirmed, over
// another transport. Mails to and from every other address pass untouched, so
// that copies without keys exchange exactly as before. From a guarded peer
// only mails that open with its key, name it as sender and this account as
// receiver, and carry a stamp not taken before (kept in the peer's entry, so
// also across restarts) are taken; the others are dropped and their claimed
// sender is reported once per reason. Every session also takes the key
// offers of address book peers: it stores the keys (unconfirmed) and answers
// offers with the own key.
class SealingTransport : public MailTransport {
 public:
  // `keys`: the peers and their keys; `identityPath`: the own key file, made
  // on first use.
  SealingTransport(MailTransport& inner, KeyStore& keys, std::string identityPath);
  ~SealingTransport() override;

  // Where reports go; none before this is set.
  void SetReports(EventSink* sink);
  // Milliseconds since 1970 UTC; the system's clock unless a test sets one.
  using WallClock = std::function<std::int64_t()>;
  void SetWallClock(WallClock clock);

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

  // Claimed senders and reasons reported in a run: strangers choose the
  // senders, so past this many nothing new is reported.
  static constexpr std::size_t kReportsKept = 256;

 private:
  // A sealed mail that opened, as a plain copy would have received it.
  struct OpenedMail {
    std::size_t kind = 0;      // the index of its marker
    std::size_t position = 0;  // among the mails of its kind
    std::string from;
    std::int64_t sent = 0;
    std::optional<std::string> transfer;  // the id of a file request
    std::string plain;
  };
  // Leaves a mail that may pass as it is and empties one that must be dropped;
  // one that opened is emptied too and returned, to come back once its stamp is taken.
  std::optional<OpenedMail> Unseal(const MailSettings& account, const std::string& marker,
                                   std::string& mail);
  // Puts back into `mails` the opened mails whose stamps the memory takes.
  void TakeFresh(std::vector<OpenedMail>& opened, std::vector<StringArray>& mails);
  // The stamp of the next mail to `peer`.
  std::int64_t NextStamp(const std::string& peer);
  void TakeOffers(const MailSettings& account, const StringArray& offers,
                  const std::atomic<bool>& stop);
  MailAttempt SendOffer(const MailSettings& account, const std::string& peer, bool answer,
                        const std::atomic<bool>& stop);
  void Report(const std::string& address, const std::string& message);
  // Reports once per address and reason.
  void ReportOnce(const std::string& address, const std::string& message);

  MailTransport& inner_;
  KeyStore& keys_;
  const std::string identityPath_;

  std::mutex mutex_;
  std::unique_ptr<IdentityKey> identity_;
  EventSink* reports_ = nullptr;
  std::set<std::string> reported_;
  WallClock wallClock_;

  // The stamps each guarded peer's mails may still get without a write.
  struct StampRange {
    std::int64_t next = 0;
    std::int64_t end = 0;
  };
  std::mutex stampMutex_;
  std::map<std::string, StampRange> stamps_;
};
