#include "SealingTransport.h"

#include <algorithm>

#include "ExchangeKind.h"
#include "JapaneseText.h"
#include "KeyOfferBody.h"
#include "MailClient.h"
#include "MessageBoxService.h"
#include "SafetyNumber.h"
#include "SealedMail.h"
#include "SealingTexts.h"
#include "TextUtil.h"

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

}  // namespace

SealingTransport::SealingTransport(MailTransport& inner, std::string addressBook,
                                   std::string identityPath)
    : inner_(inner), book_(std::move(addressBook)), identityPath_(std::move(identityPath)) {}

SealingTransport::~SealingTransport() = default;

void SealingTransport::SetReports(EventSink* sink) {
  std::lock_guard lock(mutex_);
  reports_ = sink;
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
  std::optional<PeerKey> peer = book_.Find(to);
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
  // The extension's lines say which file and which part: they travel sealed.
  for (const MailHeader& header : headers) content.headers.push_back(header.name + ": " + header.value);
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
  for (std::size_t i = 0; i < markers.size(); ++i) {
    StringArray taken;
    for (const std::string& mail : mails[i]) {
      std::string plain = Unseal(account, markers[i], mail);
      if (!plain.empty()) taken.push_back(std::move(plain));
    }
    mails[i] = std::move(taken);
  }
  TakeOffers(account, offers, stop);
  return attempt;
}

std::string SealingTransport::Unseal(const MailSettings& account, const std::string& marker,
                                     const std::string& mail) {
  const std::string from = GetFrom(mail);
  const std::string header = GetHeader(mail);
  const bool sealed = !GetHeaderValue(header, kSealedHeaderName).empty();
  std::optional<PeerKey> peer = book_.Find(from);
  if (!peer || peer->state != PeerKey::State::Confirmed) {
    if (!sealed) return mail;
    ReportOnce(from, kSealedFromUnconfirmedText);
    return {};
  }
  if (!sealed) {
    if (peer->allowPlain) return mail;
    ReportOnce(from, kSealDroppedText);
    return {};
  }
  const IdentityKey* own = Identity();
  std::optional<OpenedBody> opened;
  if (own != nullptr) opened = OpenBody(GetBody(mail), peer->key, *own);
  // The seal of the pair opens for both of its ends: the names inside tell a
  // mail of the peer from one of ours sent back.
  bool genuine = opened && EqualsIgnoreCase(opened->content.from, from) &&
                 EqualsIgnoreCase(opened->content.to, account.email) &&
                 opened->content.subject == marker;
  if (genuine) {
    std::lock_guard lock(mutex_);
    genuine = nonces_.insert(opened->nonce).second;
  }
  if (!genuine) {
    ReportOnce(from, kSealDroppedText);
    return {};
  }
  // Only what the seal vouches for: no header line in clear can stand beside it.
  std::string plain = mail.substr(0, mail.find("\r\n")) + "\r\nFrom: <" + from + ">\r\nTo: <" +
                      account.email + ">\r\nSubject: " + marker;
  for (const std::string& line : opened->content.headers) plain += "\r\n" + line;
  return plain + "\r\n\r\n" + StuffDots(opened->content.body) + "\r\n.\r\n";
}

void SealingTransport::TakeOffers(const MailSettings& account, const StringArray& offers,
                                  const std::atomic<bool>& stop) {
  for (const std::string& mail : offers) {
    const std::string from = GetFrom(mail);
    std::optional<KeyOfferBody> offer = ParseKeyOffer(GetBody(mail));
    // Only address book peers get an answer, and only they make the own key.
    if (!offer || !book_.Find(from)) continue;
    const IdentityKey* own = Identity();
    if (own == nullptr) continue;
    KeyReceipt receipt = ReceivePeerKey(book_.Path(), from, offer->key);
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
    if (!reported_.insert(AsciiLower(address) + '\n' + message).second) return;
  }
  Report(address, message);
}
