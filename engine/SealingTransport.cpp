#include "SealingTransport.h"

#include <algorithm>
#include <chrono>

#include "ExchangeKind.h"
#include "JapaneseText.h"
#include "KeyOfferBody.h"
#include "MailClient.h"
#include "MessageBoxService.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SealFreshness.h"
#include "SealedMail.h"
#include "SealingTexts.h"
#include "TextUtil.h"
#include "TransferHeaders.h"

namespace {

MailAttempt Refused(const std::string& text) {
  MailAttempt attempt{false, SendOutcome::NotSent, {{kMessageBoxWarning, text, false}}};
  return attempt;
}

// The first line of a subject value: the marker without any extra header lines.
std::string MarkerOf(const std::string& subject) { return subject.substr(0, subject.find("\r\n")); }

// Distinct keys heard from one peer in one run before it is heard no more.
constexpr std::size_t kMaxOffersPerPeer = 8;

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
  std::lock_guard lock(mutex_);
  std::unique_ptr<IdentityKey>& identity = identities_[LowerAscii(email)];
  if (!identity) {
    auto key = std::make_unique<IdentityKey>();
    if (ReadOrCreateIdentityKey(IdentityKeyPathIn(keyFolder_, email), *key, problem)) {
      identity = std::move(key);
    }
  }
  return identity.get();
}

MailAttempt SealingTransport::SendMail(const MailSettings& account, const std::string& to,
                                       const std::string& subject, const MailHeaders& headers,
                                       const std::string& body, bool convertBody,
                                       const std::atomic<bool>& stop) {
  std::optional<PeerKey> peer = keys_.Find(to);
  if (!peer || !peer->Guarded()) {
    return inner_.SendMail(account, to, subject, headers, body, convertBody, stop);
  }
  std::string problem;
  const IdentityKey* own = Identity(account.email, &problem);
  if (own == nullptr) return Refused(kOwnKeyUnusableText + ("\n" + problem));
  SealedContent content;
  content.from = account.email;
  content.to = to;
  content.subject = MarkerOf(subject);
  content.body = convertBody ? SjisToJis(body) : body;
  content.sent = NextStamp(to);
  // The extension's lines say which file and which part: they travel sealed.
  for (const MailHeader& header : headers)
    content.headers.push_back(header.name + ": " + header.value);
  // The header lines after the marker stay in clear: they are the same for every
  // chunk and tell mail programs what the body is.
  std::optional<std::string> sealed = SealBody(content, peer->key, *own);
  if (!sealed) return Refused(kOwnKeyUnusableText);
  return inner_.SendMail(account, to, subject, {{kSealedHeaderName, "1"}}, *sealed, false, stop);
}

MailAttempt SealingTransport::FetchMailsOfKinds(const MailSettings& account,
                                                const StringArray& markers,
                                                std::vector<StringArray>& mails,
                                                const std::atomic<bool>& stop) {
  const std::string& offerMarker = SubjectMarker(ExchangeKind::KeyOffer);
  StringArray withOffers = markers;
  const bool takesOffers = std::ranges::find(markers, offerMarker) == markers.end();
  if (takesOffers) withOffers.push_back(offerMarker);
  MailAttempt attempt = inner_.FetchMailsOfKinds(account, withOffers, mails, stop);
  mails.resize(withOffers.size());
  StringArray offerMails;
  if (takesOffers) {
    offerMails = std::move(mails.back());
    mails.pop_back();
  }
  // What a broken session read comes again, and is dropped unread until then.
  if (!attempt.ok) {
    for (StringArray& ofKind : mails) ofKind.clear();
    return attempt;
  }
  std::vector<OpenedMail> opened;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    for (std::size_t at = 0; at < mails[i].size(); ++at) {
      std::optional<OpenedMail> mail = Unseal(account, markers[i], mails[i][at]);
      if (!mail) continue;
      mail->kind = i;
      mail->position = at;
      opened.push_back(std::move(*mail));
    }
  }
  TakeFresh(opened, mails);
  for (StringArray& ofKind : mails) std::erase(ofKind, std::string());
  TakeOffers(account, OffersOf(account, offerMails), stop);
  return attempt;
}

std::optional<SealedContent> SealingTransport::OpenFrom(const MailSettings& account,
                                                        const std::string& marker,
                                                        const std::string& mail,
                                                        const PeerKey& peer) {
  std::string problem;
  const IdentityKey* own = Identity(account.email, &problem);
  if (own == nullptr) {
    // Said once beside the own address: nothing sealed opens until it is mended.
    if (!problem.empty()) ReportOnce(account.email, problem);
    return std::nullopt;
  }
  const std::string from = GetFrom(mail);
  for (const PublicKey& key : peer.KeysToOpen()) {
    std::optional<SealedContent> content = OpenBody(GetBody(mail), key, *own);
    // The seal of the pair opens for both of its ends: the names inside tell a
    // mail of the peer from one of ours sent back.
    if (content && EqualsIgnoreCase(content->from, from) &&
        EqualsIgnoreCase(content->to, account.email) && content->subject == marker) {
      return content;
    }
  }
  return std::nullopt;
}

std::optional<SealingTransport::OpenedMail> SealingTransport::Unseal(const MailSettings& account,
                                                                     const std::string& marker,
                                                                     std::string& mail) {
  const std::string from = GetFrom(mail);
  const bool sealed = !GetHeaderValue(GetHeader(mail), kSealedHeaderName).empty();
  std::optional<PeerKey> peer = keys_.Find(from);
  auto drop = [&](const std::string& reason) {
    ReportOnce(from, reason);
    mail.clear();
    return std::nullopt;
  };
  if (!sealed) {
    if (!peer || !peer->Guarded()) return std::nullopt;
    return drop(kSealDroppedText);
  }
  const bool confirmed = peer && peer->state == PeerKey::State::Confirmed;
  std::optional<SealedContent> content;
  if (peer) content = OpenFrom(account, marker, mail, *peer);
  if (!content) return drop(confirmed ? kSealDroppedText : kSealedFromUnconfirmedText);
  // Without a stamp nothing tells it from the same mail sent again.
  if (!content->sent) return drop(kSealOldFormatText);
  // The peer has confirmed our key, this side not yet its key.
  if (!confirmed) ReportOnce(from, kSealedUnderUnconfirmedText);
  // Only what the seal vouches for: no header line in clear can stand beside it.
  OpenedMail opened;
  opened.from = from;
  opened.sent = *content->sent;
  opened.plain = mail.substr(0, mail.find("\r\n")) + "\r\nFrom: <" + from + ">\r\nTo: <" +
                 account.email + ">\r\nSubject: " + marker;
  for (const std::string& line : content->headers) opened.plain += "\r\n" + line;
  opened.plain += "\r\n\r\n" + StuffDots(content->body) + "\r\n.\r\n";
  if (marker == SubjectMarker(ExchangeKind::FileRequest)) {
    if (std::optional<TransferOffer> offer = ReadOffer(opened.plain)) opened.transfer = offer->id;
  }
  mail.clear();
  return opened;
}

void SealingTransport::TakeFresh(std::vector<OpenedMail>& opened, std::vector<StringArray>& mails) {
  std::map<std::string, std::vector<OpenedMail*>> byPeer;
  for (OpenedMail& mail : opened) byPeer[LowerAscii(mail.from)].push_back(&mail);
  std::int64_t now;
  {
    std::lock_guard lock(stampMutex_);
    now = wallClock_();
  }
  for (auto& [peer, ofPeer] : byPeer) {
    std::vector<bool> fresh(ofPeer.size(), false);
    // Taken and recorded together, under the lock of the address book, so that
    // no other process takes the same mail.
    const bool recorded = UpdateSealMemory(keys_, peer, [&](SealMemory& memory) {
      for (std::size_t i = 0; i < ofPeer.size(); ++i) {
        fresh[i] = TakeStamp(memory, ofPeer[i]->sent, now) &&
                   (!ofPeer[i]->transfer || TakeTransfer(memory, *ofPeer[i]->transfer));
      }
    });
    for (std::size_t i = 0; i < ofPeer.size(); ++i) {
      OpenedMail& mail = *ofPeer[i];
      // What cannot be recorded could come again unnoticed: it is dropped.
      if (!recorded) {
        ReportOnce(mail.from, kSealDroppedText);
      } else if (!fresh[i]) {
        ReportOnce(mail.from, kSealRepeatedText);
      } else {
        mails[mail.kind][mail.position] = std::move(mail.plain);
      }
    }
  }
}

std::int64_t SealingTransport::NextStamp(const std::string& peer) {
  std::lock_guard lock(stampMutex_);
  StampRange& range = stamps_[LowerAscii(peer)];
  std::int64_t stamp = std::max(wallClock_(), range.next);
  // Past what this run has recorded, the next span is recorded first: a clock
  // set back, or a restart, never repeats a stamp the peer may have taken.
  if (stamp >= range.end) {
    std::int64_t upTo = 0;
    if (UpdateSealMemory(keys_, peer, [&](SealMemory& memory) {
          stamp = std::max(stamp, memory.sentUpTo);
          upTo = memory.sentUpTo = stamp + kStampReservation;
        })) {
      range.end = upTo;
    }
  }
  range.next = stamp + 1;
  return stamp;
}

std::vector<SealingTransport::Offer> SealingTransport::OffersOf(const MailSettings& account,
                                                                const StringArray& mails) {
  std::vector<Offer> offers(mails.size());
  std::vector<OpenedMail> opened;
  for (std::size_t at = 0; at < mails.size(); ++at) {
    offers[at].from = GetFrom(mails[at]);
    if (GetHeaderValue(GetHeader(mails[at]), kSealedHeaderName).empty()) {
      offers[at].body = GetBody(mails[at]);
      continue;
    }
    std::optional<PeerKey> peer = keys_.Find(offers[at].from);
    if (!peer) continue;
    offers[at].sealedByPeer = peer->state == PeerKey::State::Confirmed;
    std::optional<SealedContent> content =
        OpenFrom(account, SubjectMarker(ExchangeKind::KeyOffer), mails[at], *peer);
    if (!content) {
      ReportOnce(offers[at].from,
                 offers[at].sealedByPeer ? kSealDroppedText : kSealedFromUnconfirmedText);
    } else if (!content->sent) {
      ReportOnce(offers[at].from, kSealOldFormatText);
    } else {
      opened.push_back({0, at, offers[at].from, *content->sent, std::nullopt, content->body});
    }
  }
  // A sealed offer, like every sealed mail, is taken once.
  std::vector<StringArray> fresh(1, StringArray(mails.size()));
  TakeFresh(opened, fresh);
  for (const OpenedMail& mail : opened) offers[mail.position].body = fresh[0][mail.position];
  return offers;
}

void SealingTransport::TakeOffers(const MailSettings& account, const std::vector<Offer>& offers,
                                  const std::atomic<bool>& stop) {
  for (const Offer& offer : offers) {
    std::optional<KeyOfferBody> body = ParseKeyOffer(offer.body);
    // Only address book peers get an answer, and only they make the own key.
    if (!body || !keys_.Find(offer.from)) continue;
    const IdentityKey* own = Identity(account.email);
    if (own == nullptr) continue;
    const KeyReceipt receipt = ReceivePeerKey(keys_, offer.from, body->key, offer.sealedByPeer);
    if (receipt == KeyReceipt::NotKept) ReportOnce(offer.from, kKeyNotKeptText);
    // A key stored already is neither noted nor answered again, and a new one
    // only once a run: nobody mailing offers makes the account mail answers.
    const char* format = ReceiptFormat(receipt);
    if (format == nullptr || !FirstOffer(offer.from, body->key)) continue;
    const std::string number = SafetyNumber(own->publicKey, account.email, body->key, offer.from);
    Report(offer.from, GetString(format, number.c_str()));
    if (!body->answer) SendOffer(account, offer.from, true, stop);
  }
}

bool SealingTransport::FirstOffer(const std::string& peer, const PublicKey& key) {
  std::lock_guard lock(mutex_);
  std::set<PublicKey>& keys = offered_[LowerAscii(peer)];
  if (keys.size() >= kMaxOffersPerPeer) return false;
  return keys.insert(key).second;
}

MailAttempt SealingTransport::OfferKey(const MailSettings& account, const std::string& peer,
                                       const std::atomic<bool>& stop) {
  return SendOffer(account, peer, false, stop);
}

MailAttempt SealingTransport::SendOffer(const MailSettings& account, const std::string& peer,
                                        bool answer, const std::atomic<bool>& stop) {
  std::string problem;
  const IdentityKey* own = Identity(account.email, &problem);
  if (own == nullptr) return Refused(kOwnKeyUnusableText + ("\n" + problem));
  // To a confirmed peer sealed, like every exchange with it.
  return SendMail(account, peer, SubjectMarker(ExchangeKind::KeyOffer), {},
                  KeyOfferText({answer, own->publicKey}), false, stop);
}

void SealingTransport::Report(const std::string& address, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (reports_ != nullptr) reports_->AddEventRow({address, message});
}

void SealingTransport::ReportOnce(const std::string& address, const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    const std::string key = LowerAscii(address) + '\n' + message;
    if (reported_.contains(key) || reported_.size() >= kReportsKept) return;
    reported_.insert(key);
  }
  Report(address, message);
}
