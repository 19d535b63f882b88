#include "SealingTransport.h"

#include <algorithm>
#include <chrono>

#include "ExchangeKind.h"
#include "JapaneseText.h"
#include "KeyOfferBody.h"
#include "MailClient.h"
#include "MessageBoxService.h"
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

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::int64_t SystemWallClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

SealingTransport::SealingTransport(MailTransport& inner, KeyStore& keys, std::string identityPath)
    : inner_(inner),
      keys_(keys),
      identityPath_(std::move(identityPath)),
      wallClock_(SystemWallClock) {}

SealingTransport::~SealingTransport() = default;

void SealingTransport::SetReports(EventSink* sink) {
  std::lock_guard lock(mutex_);
  reports_ = sink;
}

void SealingTransport::SetWallClock(WallClock clock) {
  std::lock_guard lock(stampMutex_);
  wallClock_ = std::move(clock);
}

const IdentityKey* SealingTransport::Identity() {
  std::lock_guard lock(mutex_);
  if (!identity_) {
    auto key = std::make_unique<IdentityKey>();
    if (ReadOrCreateIdentityKey(identityPath_, *key)) identity_ = std::move(key);
  }
  return identity_.get();
}

MailAttempt SealingTransport::SendMail(const MailSettings& account, const std::string& to,
                                       const std::string& subject, const MailHeaders& headers,
                                       const std::string& body, bool convertBody,
                                       const std::atomic<bool>& stop) {
  std::optional<PeerKey> peer = keys_.Find(to);
  if (!peer || !peer->Guarded()) {
    return inner_.SendMail(account, to, subject, headers, body, convertBody, stop);
  }
  const IdentityKey* own = Identity();
  if (own == nullptr) return Refused(kOwnKeyUnusableText);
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
  StringArray offers;
  if (takesOffers) {
    offers = std::move(mails.back());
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
  TakeOffers(account, offers, stop);
  return attempt;
}

std::optional<SealingTransport::OpenedMail> SealingTransport::Unseal(const MailSettings& account,
                                                                     const std::string& marker,
                                                                     std::string& mail) {
  const std::string from = GetFrom(mail);
  const std::string header = GetHeader(mail);
  const bool sealed = !GetHeaderValue(header, kSealedHeaderName).empty();
  std::optional<PeerKey> peer = keys_.Find(from);
  auto drop = [&](const char* reason) {
    ReportOnce(from, reason);
    mail.clear();
    return std::nullopt;
  };
  if (!peer || peer->state != PeerKey::State::Confirmed) {
    if (!sealed) return std::nullopt;
    return drop(kSealedFromUnconfirmedText);
  }
  if (!sealed) {
    if (peer->allowPlain) return std::nullopt;
    return drop(kSealDroppedText);
  }
  const IdentityKey* own = Identity();
  std::optional<SealedContent> content;
  if (own != nullptr) content = OpenBody(GetBody(mail), peer->key, *own);
  // The seal of the pair opens for both of its ends: the names inside tell a
  // mail of the peer from one of ours sent back.
  const bool genuine = content && EqualsIgnoreCase(content->from, from) &&
                       EqualsIgnoreCase(content->to, account.email) && content->subject == marker;
  if (!genuine) return drop(kSealDroppedText);
  // Without a stamp nothing tells it from the same mail sent again.
  if (!content->sent) return drop(kSealOldFormatText);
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
  for (OpenedMail& mail : opened) byPeer[AsciiLower(mail.from)].push_back(&mail);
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
  StampRange& range = stamps_[AsciiLower(peer)];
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

void SealingTransport::TakeOffers(const MailSettings& account, const StringArray& offers,
                                  const std::atomic<bool>& stop) {
  for (const std::string& mail : offers) {
    const std::string from = GetFrom(mail);
    std::optional<KeyOfferBody> offer = ParseKeyOffer(GetBody(mail));
    // Only address book peers get an answer, and only they make the own key.
    if (!offer || !keys_.Find(from)) continue;
    const IdentityKey* own = Identity();
    if (own == nullptr) continue;
    KeyReceipt receipt = ReceivePeerKey(keys_, from, offer->key);
    if (receipt == KeyReceipt::NotAPeer) continue;
    const std::string number = SafetyNumber(own->publicKey, offer->key);
    if (receipt == KeyReceipt::Stored) Report(from, GetString(kKeyReceivedFormat, number.c_str()));
    if (receipt == KeyReceipt::Changed) {
      const std::string warning = GetString(kKeyChangedFormat, number.c_str());
      Report(from, warning);
      PresentMessageBox(kMessageBoxWarning, from + "\n" + warning);
    }
    if (!offer->answer) SendOffer(account, from, true, stop);
  }
}

MailAttempt SealingTransport::OfferKey(const MailSettings& account, const std::string& peer,
                                       const std::atomic<bool>& stop) {
  return SendOffer(account, peer, false, stop);
}

MailAttempt SealingTransport::SendOffer(const MailSettings& account, const std::string& peer,
                                        bool answer, const std::atomic<bool>& stop) {
  const IdentityKey* own = Identity();
  if (own == nullptr) return Refused(kOwnKeyUnusableText);
  return inner_.SendMail(account, peer, SubjectMarker(ExchangeKind::KeyOffer), {},
                         KeyOfferText({answer, own->publicKey}), false, stop);
}

void SealingTransport::Report(const std::string& address, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (reports_ != nullptr) reports_->AddEventRow({address, message});
}

void SealingTransport::ReportOnce(const std::string& address, const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    const std::string key = AsciiLower(address) + '\n' + message;
    if (reported_.contains(key) || reported_.size() >= kReportsKept) return;
    reported_.insert(key);
  }
  Report(address, message);
}
