#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "EventSink.h"
#include "IdentityKey.h"
#include "KeyStore.h"
#include "MailTransport.h"
#include "SealedMail.h"

// Seals the exchanges with every peer whose key the user has confirmed, over
// another transport. Mails to and from every other address pass untouched, so
// that copies without keys exchange exactly as before. From a guarded peer
// only mails that open with its key, name it as sender and this account as
// receiver, and carry a stamp not taken before (kept in the peer's entry, so
// also across restarts) are taken; the others are dropped and their claimed
// sender is reported once per reason. A sealed mail that opens with a key
// stored but not yet confirmed for its sender (the peer confirmed ours first)
// is taken, and reported once as such. Every session also takes the key offers
// of address book peers: it keeps the keys for confirmation, notes each new
// (peer, key) once with a row and answers an offer of it once; a box never
// waits for the user. Offers to a confirmed peer travel sealed, so that a new
// key the peer announces tells itself from one that anybody claims.
class SealingTransport : public MailTransport {
 public:
  // `keys`: the peers and their keys; `keyFolder`: where the key file of each
  // own address is, made on first use.
  SealingTransport(MailTransport& inner, KeyStore& keys, std::string keyFolder);
  ~SealingTransport() override;

  // Where reports go; none before this is set.
  void SetReports(EventSink* sink);
  // Milliseconds since 1970 UTC; the system's clock unless a test sets one.
  using WallClock = std::function<std::int64_t()>;
  void SetWallClock(WallClock clock);

  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override;
  // Each mail sealed as SendMail seals it, the batch passed on whole.
  MailAttempt SendMails(const MailSettings& account, const std::vector<ExchangeMail>& mails,
                        std::vector<SendOutcome>& sent, std::stop_token stop) override;
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override;
  bool WaitForNews(const MailSettings& account, std::uint32_t milliseconds,
                   std::stop_token stop) override {
    return inner_.WaitForNews(account, milliseconds, std::move(stop));
  }

  // Sends the own public key to `peer` as an offer, which a peer's copy answers.
  MailAttempt OfferKey(const MailSettings& account, const std::string& peer, std::stop_token stop);

  // The key pair of the own address `email`, made on first use; null when it
  // can be neither read nor made, with `problem` saying why.
  const IdentityKey* Identity(const std::string& email, std::string* problem = nullptr);

  // Claimed senders and reasons reported in a run: strangers choose the
  // senders, so past this many nothing new is reported.
  static constexpr std::size_t kReportsKept = 256;

 private:
  // A sealed mail that opened, as a plain copy would have received it.
  struct OpenedMail {
    ExchangeMail mail;
    std::size_t position = 0;  // among the mails of its kind
    std::int64_t sent = 0;
    std::optional<std::string> transfer;  // the id of a file request
    bool fresh = false;                   // its stamp taken now
  };
  struct Offer {
    std::string from;
    std::string body;           // empty for one dropped
    bool sealedByPeer = false;  // opened with the confirmed key of `from`
  };

  // `mail` as it goes to the guarded `peer`, or the refusal when it cannot be sealed.
  std::variant<ExchangeMail, MailAttempt> Sealed(const MailSettings& account,
                                                 const ExchangeMail& mail, const PeerKey& peer);
  // The seal of `mail` opened with a key stored for `peer`, naming it as
  // sender, the account as receiver and the mail's kind.
  std::optional<SealedContent> OpenFrom(const MailSettings& account, const ExchangeMail& mail,
                                        const PeerKey& peer);
  enum class Seal { Plain, Dropped, Opened };
  // Whether `mail` may pass as it is or must be dropped; one that opened is
  // put into `opened`, to pass once its stamp is taken.
  Seal Unseal(const MailSettings& account, const ExchangeMail& mail, OpenedMail& opened);
  // Leaves in `mails`, in mailbox order, the plain mails that may pass and the
  // sealed ones that opened and are fresh, as a plain copy would have received them.
  void OpenSealed(const MailSettings& account, MailsByKind& mails);
  // Marks the opened mails whose stamps the memory takes as fresh.
  void TakeFresh(std::vector<OpenedMail>& opened);
  // The stamp of the next mail to `peer`.
  std::int64_t NextStamp(const std::string& peer);
  // The offers of these mails; a sealed one opened and taken once, like any.
  std::vector<Offer> OffersOf(const MailSettings& account, const ExchangeMails& mails);
  void TakeOffers(const MailSettings& account, const std::vector<Offer>& offers,
                  std::stop_token stop);
  // True the first time this run that `peer` offers `key`; a peer that has
  // offered many keys in one run is heard no more, so memory stays bounded.
  bool FirstOffer(const std::string& peer, const PublicKey& key);
  MailAttempt SendOffer(const MailSettings& account, const std::string& peer, bool answer,
                        std::stop_token stop);
  void Report(const std::string& address, const std::string& message);
  // Reports once per address and reason.
  void ReportOnce(const std::string& address, const std::string& message);

  MailTransport& inner_;
  KeyStore& keys_;
  const std::string keyFolder_;

  std::mutex mutex_;
  // By own address in small letters.
  std::map<std::string, std::unique_ptr<IdentityKey>> identities_;
  std::map<std::string, std::set<PublicKey>> offered_;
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
