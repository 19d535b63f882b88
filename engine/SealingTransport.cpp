/*
 * Stands in front of the inner transport, encrypting what goes to guarded peers and opening what
 * comes from them. Going out, SendMail and SendMails look up the receiver and let Sealed wrap the
 * mail. Coming in, FetchMails first runs the mails through OpenSealed, where Unseal opens them and
 * TakeFresh takes their stamps, and then handles key offers through OffersOf and TakeOffers.
 * mutex_ guards the identities, offers and reports, stampMutex_ the clock and the send stamps; a
 * method holding one must not call another that locks it.
 */
#include "SealingTransport.h"

#include <algorithm>
#include <chrono>

#include "ExchangeKind.h"
#include "KeyOfferBody.h"
#include "MailText.h"
#include "MessageBoxService.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SealFreshness.h"
#include "SealedMail.h"
#include "SealingTexts.h"
#include "TextUtil.h"
#include "TransferHeaders.h"

namespace {

// A failure from before the inner transport was asked: nothing sent, one warning to show.
MailAttempt Refused(const std::string& text) {
  MailAttempt attempt{false, SendOutcome::NotSent, {{kMessageBoxWarning, text, false}}};
  return attempt;
}

// Distinct keys heard from one peer in one run before it is heard no more.
constexpr std::size_t kMaxOffersPerPeer = 8;

// Null for a receipt that brings no safety number to compare, such as NotKept; TakeOffers then
// neither reports a number nor answers.
const char* ReceiptFormat(KeyReceipt receipt) {
  switch (receipt) {
    case KeyReceipt::Stored:
      return kKeyReceivedFormat.c_str();
    case KeyReceipt::SecondKey:
      return kSecondKeyFormat.c_str();
    case KeyReceipt::Claimed:
      return kKeyClaimedFormat.c_str();
    case KeyReceipt::Announced:
      return kKeyAnnouncedFormat.c_str();
    default:
      return nullptr;
  }
}

// The system clock, not the steady one: the receiver compares a stamp with its own clock in
// TakeStamp, which needs a starting point common to both machines.
std::int64_t SystemWallClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

SealingTransport::SealingTransport(MailTransport& inner, KeyStore& keys, std::string keyFolder)
    : inner_(inner), keys_(keys), keyFolder_(std::move(keyFolder)), wallClock_(SystemWallClock) {}

SealingTransport::~SealingTransport() = default;

void SealingTransport::SetReports(EventSink* sink) {
  std::lock_guard lock(mutex_);
  reports_ = sink;
}

void SealingTransport::SetWallClock(WallClock clock) {
  std::lock_guard lock(stampMutex_);
  wallClock_ = std::move(clock);
}

const IdentityKey* SealingTransport::Identity(const std::string& email, std::string* problem) {
  // Held while the key file is read or made, so that two threads cannot each make a key for the
  // same address.
  std::lock_guard lock(mutex_);
  std::unique_ptr<IdentityKey>& identity = identities_[LowerAscii(email)];
  if (!identity) {
    auto key = std::make_unique<IdentityKey>();
    if (ReadOrCreateIdentityKey(IdentityKeyPathIn(keyFolder_, email), *key, problem)) {
      identity = std::move(key);
    }
  }
  // The pair stays in the map, so the pointer is good as long as this object lives. After a
  // failure the entry stays null, and the next call tries the file again.
  return identity.get();
}

std::variant<ExchangeMail, MailAttempt> SealingTransport::Sealed(const MailSettings& account,
                                                                 const ExchangeMail& mail,
                                                                 const PeerKey& peer) {
  std::string problem;
  const IdentityKey* own = Identity(account.email, &problem);
  if (own == nullptr) return Refused(kOwnKeyUnusableText + ("\n" + problem));
  SealedContent content;
  content.from = account.email;
  content.to = mail.to;
  // OpenFrom compares this marker with the kind of the received mail, so a sealed mail cannot be
  // passed off as one of another kind.
  content.subject = SubjectMarker(mail.kind);
  content.body = BodyOnWire(mail.kind, mail.body);
  // Used up even when sealing then fails. Gaps do no harm, as TakeStamp asks for no unbroken
  // sequence.
  content.sent = NextStamp(mail.to);
  ExchangeMail sealed{mail.kind, account.email, mail.to, {}, {}};
  // The extension's lines say which file and which part: they travel sealed.
  // The other lines stay in clear: they are the same for every chunk and tell
  // mail programs what the body is.
  for (const MailHeader& header : mail.headers) {
    if (IsExtensionHeader(header)) {
      content.headers.push_back(header.name + ": " + header.value);
    } else {
      sealed.headers.push_back(header);
    }
  }
  std::optional<std::string> body = SealBody(content, peer.key, *own);
  if (!body) return Refused(kOwnKeyUnusableText);
  // Unseal looks only for the presence of this header and does not read its value.
  sealed.headers.push_back({kSealedHeaderName, "1"});
  sealed.body = std::move(*body);
  return sealed;
}

MailAttempt SealingTransport::SendMail(const MailSettings& account, const ExchangeMail& mail,
                                       std::stop_token stop) {
  std::optional<PeerKey> peer = keys_.Find(mail.to);
  if (!peer || !peer->Guarded()) return inner_.SendMail(account, mail, stop);
  std::variant<ExchangeMail, MailAttempt> sealed = Sealed(account, mail, *peer);
  if (const MailAttempt* refused = std::get_if<MailAttempt>(&sealed)) return *refused;
  return inner_.SendMail(account, std::get<ExchangeMail>(sealed), stop);
}

MailAttempt SealingTransport::SendMails(const MailSettings& account,
                                        const std::vector<ExchangeMail>& mails,
                                        std::vector<SendOutcome>& sent, std::stop_token stop) {
  // Looked up once per mail, so that the test for a plain batch and the sealing below see the same
  // entry even if the address book changes meanwhile.
  std::vector<std::optional<PeerKey>> peers;
  for (const ExchangeMail& mail : mails) peers.push_back(keys_.Find(mail.to));
  // Plain mails pass as they are, without a copy.
  if (std::ranges::none_of(peers, [](const auto& peer) { return peer && peer->Guarded(); })) {
    return inner_.SendMails(account, mails, sent, stop);
  }
  // The whole batch is sealed before any of it is passed on, so a refusal halfway leaves nothing
  // sent and the outcomes can all be set to NotSent.
  std::vector<ExchangeMail> outgoing;
  for (std::size_t i = 0; i < mails.size(); ++i) {
    if (!peers[i] || !peers[i]->Guarded()) {
      outgoing.push_back(mails[i]);
      continue;
    }
    std::variant<ExchangeMail, MailAttempt> sealed = Sealed(account, mails[i], *peers[i]);
    if (const MailAttempt* refused = std::get_if<MailAttempt>(&sealed)) {
      sent.assign(mails.size(), SendOutcome::NotSent);
      return *refused;
    }
    outgoing.push_back(std::move(std::get<ExchangeMail>(sealed)));
  }
  return inner_.SendMails(account, outgoing, sent, stop);
}

MailAttempt SealingTransport::FetchMails(const MailSettings& account,
                                         const std::vector<ExchangeKind>& kinds, MailsByKind& mails,
                                         std::stop_token stop) {
  std::vector<ExchangeKind> withOffers = kinds;
  // Offers are handled here only when the caller did not ask for that kind. If it did, they stay
  // in `mails` and pass through OpenSealed like the rest.
  const bool takesOffers = std::ranges::find(kinds, ExchangeKind::KeyOffer) == kinds.end();
  if (takesOffers) withOffers.push_back(ExchangeKind::KeyOffer);
  MailAttempt attempt = inner_.FetchMails(account, withOffers, mails, stop);
  ExchangeMails offerMails;
  if (takesOffers) {
    // Moved out before OpenSealed, which would take the stamps of sealed offers, so that OffersOf
    // would then find them repeated.
    offerMails = std::move(mails[ExchangeKind::KeyOffer]);
    mails.erase(ExchangeKind::KeyOffer);
  }
  // What a broken session read comes again, and is dropped unread until then.
  if (!attempt.ok) {
    for (auto& [kind, ofKind] : mails) ofKind.clear();
    return attempt;
  }
  // Offers come second: a key that arrives in this session is stored only after the session's
  // mails were opened, and so helps to open mails from the next session on.
  OpenSealed(account, mails);
  TakeOffers(account, OffersOf(account, offerMails), stop);
  return attempt;
}

void SealingTransport::OpenSealed(const MailSettings& account, MailsByKind& mails) {
  // Each mail's place in mailbox order, empty for one that does not pass.
  std::map<ExchangeKind, std::vector<std::optional<ExchangeMail>>> places;
  std::vector<OpenedMail> opened;
  for (auto& [kind, ofKind] : mails) {
    std::vector<std::optional<ExchangeMail>>& slots = places[kind];
    for (ExchangeMail& mail : ofKind) {
      OpenedMail open;
      const Seal seal = Unseal(account, mail, open);
      if (seal == Seal::Opened) {
        // The index of the slot pushed below. Dropped mails get a slot too: for a plain, a dropped
        // and an opened mail the slots are 0, 1 and 2, and the opened one goes back to 2 if it is
        // fresh.
        open.position = slots.size();
        opened.push_back(std::move(open));
      }
      slots.push_back(seal == Seal::Plain ? std::optional(std::move(mail)) : std::nullopt);
    }
  }
  // One call for all kinds together, so that the memory of each peer is updated once per fetch.
  TakeFresh(opened);
  for (OpenedMail& open : opened) {
    // This has to be the kind the mail was listed under, as `position` counts only within that
    // list.
    const ExchangeKind kind = open.mail.kind;
    if (open.fresh) places[kind][open.position] = std::move(open.mail);
  }
  for (auto& [kind, slots] : places) {
    ExchangeMails& ofKind = mails[kind];
    ofKind.clear();
    for (std::optional<ExchangeMail>& slot : slots) {
      if (slot) ofKind.push_back(std::move(*slot));
    }
  }
}

std::optional<SealedContent> SealingTransport::OpenFrom(const MailSettings& account,
                                                        const ExchangeMail& mail,
                                                        const PeerKey& peer) {
  std::string problem;
  const IdentityKey* own = Identity(account.email, &problem);
  if (own == nullptr) {
    // Said once beside the own address: nothing sealed opens until it is mended.
    if (!problem.empty()) ReportOnce(account.email, problem);
    return std::nullopt;
  }
  // A seal that opens under one key but holds other names or another kind is passed over, and the
  // next key is tried.
  for (const PublicKey& key : peer.KeysToOpen()) {
    std::optional<SealedContent> content = OpenBody(mail.body, key, *own);
    // The seal of the pair opens for both of its ends: the names inside tell a
    // mail of the peer from one of ours sent back.
    if (content && EqualsIgnoreCase(content->from, mail.from) &&
        EqualsIgnoreCase(content->to, account.email) &&
        content->subject == SubjectMarker(mail.kind)) {
      return content;
    }
  }
  return std::nullopt;
}

SealingTransport::Seal SealingTransport::Unseal(const MailSettings& account,
                                                const ExchangeMail& mail, OpenedMail& opened) {
  // Opened means only that the seal held. Freshness is not judged here: the mail waits in `opened`
  // until TakeFresh has taken its stamp.
  const bool sealed = FindHeader(mail.headers, kSealedHeaderName).has_value();
  std::optional<PeerKey> peer = keys_.Find(mail.from);
  auto drop = [&](const std::string& reason) {
    ReportOnce(mail.from, reason);
    return Seal::Dropped;
  };
  // A mail in clear from a guarded peer is dropped, or anyone could write in that peer's name by
  // leaving the seal off.
  if (!sealed) {
    if (!peer || !peer->Guarded()) return Seal::Plain;
    return drop(kSealDroppedText);
  }
  const bool confirmed = peer && peer->state == PeerKey::State::Confirmed;
  std::optional<SealedContent> content;
  if (peer) content = OpenFrom(account, mail, *peer);
  // `content` is empty for an unknown sender as well as for a seal that did not open; whether the
  // peer is confirmed decides which text is reported.
  if (!content) return drop(confirmed ? kSealDroppedText : kSealedFromUnconfirmedText);
  // Without a stamp nothing tells it from the same mail sent again.
  if (!content->sent) return drop(kSealOldFormatText);
  // The peer has confirmed our key, this side not yet its key.
  if (!confirmed) ReportOnce(mail.from, kSealedUnderUnconfirmedText);
  // Only what the seal vouches for: no header line in clear can stand beside it.
  opened.mail = {
      mail.kind, mail.from, account.email, {}, BodyFromWire(mail.kind, std::move(content->body))};
  // Joined into one block for the header reader. A line that is not an extension header is left
  // out, even though it came sealed.
  std::string lines;
  for (const std::string& line : content->headers) lines += line + "\r\n";
  for (MailHeader& header : ReadHeaderLines(lines)) {
    if (IsExtensionHeader(header)) opened.mail.headers.push_back(std::move(header));
  }
  opened.sent = *content->sent;
  opened.mail.sent = opened.sent;
  opened.mail.chunkBytes = std::move(content->chunkBytes);
  // A request sealed anew has a higher stamp, so the stamp alone would let the same request in
  // twice; its id is checked as well. Without a readable offer the stamp alone decides.
  if (mail.kind == ExchangeKind::FileRequest) {
    if (std::optional<TransferOffer> offer = ReadOffer(opened.mail.headers)) {
      opened.transfer = offer->id;
    }
  }
  return Seal::Opened;
}

void SealingTransport::TakeFresh(std::vector<OpenedMail>& opened) {
  // Grouped so that a peer's memory is updated once for all its mails; small letters keep two
  // spellings of one address in the same group.
  std::map<std::string, std::vector<OpenedMail*>> byPeer;
  for (OpenedMail& mail : opened) byPeer[LowerAscii(mail.mail.from)].push_back(&mail);
  std::int64_t now;
  {
    // Locked only to read the clock, which SetWallClock may replace, and free again before the
    // address book is updated.
    std::lock_guard lock(stampMutex_);
    now = wallClock_();
  }
  for (auto& [peer, ofPeer] : byPeer) {
    // Taken and recorded together, under the lock of the address book, so that
    // no other process takes the same mail.
    const bool recorded = UpdateSealMemory(keys_, peer, [&](SealMemory& memory) {
      for (OpenedMail* mail : ofPeer) {
        // The stamp comes first: when it is refused, the request id is not recorded. The memory
        // changes as the loop runs, so of two copies of one mail in the same fetch the first is
        // fresh and the second is not.
        mail->fresh = TakeStamp(memory, mail->sent, now) &&
                      (!mail->transfer || TakeTransfer(memory, *mail->transfer));
      }
    });
    for (OpenedMail* mail : ofPeer) {
      // What cannot be recorded could come again unnoticed: it is dropped.
      if (!recorded) {
        mail->fresh = false;
        ReportOnce(mail->mail.from, kSealDroppedText);
      } else if (!mail->fresh) {
        ReportOnce(mail->mail.from, kSealRepeatedText);
      }
    }
  }
}

std::int64_t SealingTransport::NextStamp(const std::string& peer) {
  // Held through the update as well, so that two threads mailing one peer cannot draw the same
  // stamp.
  std::lock_guard lock(stampMutex_);
  StampRange& range = stamps_[LowerAscii(peer)];
  std::int64_t stamp = std::max(wallClock_(), range.next);
  // Past what this run has recorded, the next span is recorded first: a clock
  // set back, or a restart, never repeats a stamp the peer may have taken.
  if (stamp >= range.end) {
    std::int64_t upTo = 0;
    // For a peer with nothing recorded, at clock 1,000,000 the stamp is 1,000,000 and 1,600,000 is
    // recorded. The next one in the same millisecond is 1,000,001, with no write. After a restart
    // at 1,200,000 the recorded value wins: the stamp is 1,600,000 and 2,200,000 is recorded.
    if (UpdateSealMemory(keys_, peer, [&](SealMemory& memory) {
          stamp = std::max(stamp, memory.sentUpTo);
          upTo = memory.sentUpTo = stamp + kStampReservation;
        })) {
      range.end = upTo;
    }
  }
  // Keeps the stamps of this run rising even when the clock stands still or goes back.
  range.next = stamp + 1;
  return stamp;
}

std::vector<SealingTransport::Offer> SealingTransport::OffersOf(const MailSettings& account,
                                                                const ExchangeMails& mails) {
  // One offer per mail, at the same index, so that `position` leads a fresh body back to its
  // sender. An offer that is dropped keeps an empty body.
  std::vector<Offer> offers(mails.size());
  std::vector<OpenedMail> opened;
  for (std::size_t at = 0; at < mails.size(); ++at) {
    const ExchangeMail& mail = mails[at];
    offers[at].from = mail.from;
    if (!FindHeader(mail.headers, kSealedHeaderName)) {
      offers[at].body = mail.body;
      continue;
    }
    std::optional<PeerKey> peer = keys_.Find(mail.from);
    if (!peer) continue;
    // A seal alone is not enough: under a key not confirmed here, the offer is passed on with the
    // same flag as one in clear.
    offers[at].sealedByPeer = peer->state == PeerKey::State::Confirmed;
    std::optional<SealedContent> content = OpenFrom(account, mail, *peer);
    if (!content) {
      ReportOnce(mail.from,
                 offers[at].sealedByPeer ? kSealDroppedText : kSealedFromUnconfirmedText);
    } else if (!content->sent) {
      ReportOnce(mail.from, kSealOldFormatText);
    } else {
      OpenedMail open;
      open.mail = {mail.kind,
                   mail.from,
                   account.email,
                   {},
                   BodyFromWire(mail.kind, std::move(content->body))};
      open.position = at;
      open.sent = *content->sent;
      opened.push_back(std::move(open));
    }
  }
  // A sealed offer, like every sealed mail, is taken once.
  TakeFresh(opened);
  for (OpenedMail& open : opened) {
    if (open.fresh) offers[open.position].body = std::move(open.mail.body);
  }
  return offers;
}

void SealingTransport::TakeOffers(const MailSettings& account, const std::vector<Offer>& offers,
                                  std::stop_token stop) {
  for (const Offer& offer : offers) {
    std::optional<KeyOfferBody> body = ParseKeyOffer(offer.body);
    // Only address book peers get an answer, and only they make the own key.
    if (!body || !keys_.Find(offer.from)) continue;
    // The first offer from a known peer makes the own key pair. Without one there is no safety
    // number to show, and the offered key is not stored either.
    const IdentityKey* own = Identity(account.email);
    if (own == nullptr) continue;
    const KeyReceipt receipt = ReceivePeerKey(keys_, offer.from, body->key, offer.sealedByPeer);
    if (receipt == KeyReceipt::NotKept) ReportOnce(offer.from, kKeyNotKeptText);
    // A key stored already is neither noted nor answered again, and a new one
    // only once a run: nobody mailing offers makes the account mail answers.
    const char* format = ReceiptFormat(receipt);
    // The order matters: FirstOffer marks the key as heard and uses up one of the peer's places,
    // so it is asked only for receipts that have a text.
    if (format == nullptr || !FirstOffer(offer.from, body->key)) continue;
    const std::string number = SafetyNumber(own->publicKey, account.email, body->key, offer.from);
    Report(offer.from, GetString(format, number.c_str()));
    // An answer is an offer too, marked as such; leaving it unanswered ends the exchange after one
    // mail each way.
    if (!body->answer) SendOffer(account, offer.from, true, stop);
  }
}

bool SealingTransport::FirstOffer(const std::string& peer, const PublicKey& key) {
  std::lock_guard lock(mutex_);
  std::set<PublicKey>& keys = offered_[LowerAscii(peer)];
  // At the limit a key heard before is refused as well: eight different keys each give true once,
  // and after that the peer gets false for the rest of the run.
  if (keys.size() >= kMaxOffersPerPeer) return false;
  return keys.insert(key).second;
}

MailAttempt SealingTransport::OfferKey(const MailSettings& account, const std::string& peer,
                                       std::stop_token stop) {
  return SendOffer(account, peer, false, stop);
}

MailAttempt SealingTransport::SendOffer(const MailSettings& account, const std::string& peer,
                                        bool answer, std::stop_token stop) {
  std::string problem;
  const IdentityKey* own = Identity(account.email, &problem);
  if (own == nullptr) return Refused(kOwnKeyUnusableText + ("\n" + problem));
  // To a confirmed peer sealed, like every exchange with it.
  return SendMail(account,
                  {ExchangeKind::KeyOffer, {}, peer, {}, KeyOfferText({answer, own->publicKey})},
                  stop);
}

void SealingTransport::Report(const std::string& address, const std::string& message) {
  std::lock_guard lock(mutex_);
  // The sink is called with mutex_ held, so it must not call back into methods that lock it, such
  // as SetReports or Identity.
  if (reports_ != nullptr) reports_->AddEventRow({address, message});
}

void SealingTransport::ReportOnce(const std::string& address, const std::string& message) {
  {
    // In a block of its own because Report locks mutex_ again, and one thread must not lock a
    // std::mutex twice.
    std::lock_guard lock(mutex_);
    const std::string key = LowerAscii(address) + '\n' + message;
    if (reported_.contains(key) || reported_.size() >= kReportsKept) return;
    // Marked even when no sink is set, so a report made before SetReports does not come again
    // later in the run.
    reported_.insert(key);
  }
  Report(address, message);
}
