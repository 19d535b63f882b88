#include "MailClientTransport.h"

#include <atomic>

#include "ExchangeKind.h"
#include "MailClient.h"
#include "SettingsCheck.h"

namespace {

// The mail client looks at a flag at each wait of its dialogue: the stop sets it.
class StopFlag {
 public:
  explicit StopFlag(std::stop_token stop) : setter_(std::move(stop), Set{&flag_}) {}
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;
  const std::atomic<bool>& Flag() const { return flag_; }

 private:
  struct Set {
    std::atomic<bool>* flag;
    void operator()() const { *flag = true; }
  };
  std::atomic<bool> flag_ = false;  // before the callback, which may run at once
  std::stop_callback<Set> setter_;
};

MailClient Client(const MailSettings& account, const std::atomic<bool>& stop) {
  MailClient client;
  client.smtpPort = account.smtpPort;
  client.pop3Port = account.popPort;
  client.smtpSecurity = account.smtpSecurity;
  client.pop3Security = account.popSecurity;
  client.caFile = account.caFile;
  // One account is the common case: the POP3 login serves SMTP AUTH as well,
  // but never in clear unless the user set an SMTP password of its own.
  client.smtpUser = account.smtpUser.empty() ? account.user : account.smtpUser;
  client.smtpPassword = SmtpLoginPassword(account);
  client.stopFlag = &stop;
  client.showFailures = false;
  return client;
}

}  // namespace

MailAttempt MailClientTransport::SendMail(const MailSettings& account, const ExchangeMail& mail,
                                          std::stop_token stop) {
  const StopFlag stopFlag(std::move(stop));
  MailClient client = Client(account, stopFlag.Flag());
  client.convertBody = ConvertsBody(mail.kind);
  SendOutcome sent = client.SendMail(account.smtp, account.email, mail.to, SubjectMarker(mail.kind),
                                     mail.body, mail.headers);
  return {sent == SendOutcome::Accepted, sent, client.Failures()};
}

MailAttempt MailClientTransport::FetchMails(const MailSettings& account,
                                            const std::vector<ExchangeKind>& kinds,
                                            MailsByKind& mails, std::stop_token stop) {
  const StopFlag stopFlag(std::move(stop));
  MailClient client = Client(account, stopFlag.Flag());
  client.mailboxMemory = &memory_;
  client.ownMarkers = AllSubjectMarkers();
  StringArray markers;
  for (ExchangeKind kind : kinds) markers.push_back(SubjectMarker(kind));
  std::vector<StringArray> texts;
  MailAttempt attempt;
  if (account.receive == MailReceive::Imap) {
    attempt = FetchOverImap(account, markers, texts, stopFlag.Flag());
  } else {
    client.FetchMailsOfKinds(account.pop, account.user, account.pass, markers, texts, 1);
    attempt = {client.FetchCompleted(), SendOutcome::Accepted, client.Failures()};
    if (client.LoginSent()) {
      auto capabilities = memory_.CapabilitiesOf(client.Connection());
      attempt.loginDelay =
          capabilities ? static_cast<std::uint32_t>(capabilities->loginDelay.count() * 1000) : 0;
    }
    attempt.tooLargeLeft = client.TooLargeLeft();
  }
  texts.resize(kinds.size());
  mails.clear();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    ExchangeMails& ofKind = mails[kinds[i]];
    for (const std::string& text : texts[i]) {
      ofKind.push_back(ReadFetchedMail(kinds[i], text, account.email));
    }
  }
  return attempt;
}

MailAttempt MailClientTransport::FetchOverImap(const MailSettings& account,
                                               const StringArray& markers,
                                               std::vector<StringArray>& texts,
                                               const std::atomic<bool>& stop) {
  const ImapReader::Account wanted{account.pop,  account.imapPort, account.imapSecurity,
                                   account.user, account.pass,     account.caFile};
  const std::string key = wanted.user + '\n' + wanted.server + '\n' + std::to_string(wanted.port) +
                          '\n' + std::string(MailSecurityName(wanted.security)) + '\n' +
                          wanted.password + '\n' + wanted.caFile;
  std::lock_guard lock(imapMutex_);
  std::unique_ptr<ImapReader>& reader = imap_[key];
  if (reader == nullptr) {
    reader = std::make_unique<ImapReader>(wanted);
    reader->ownMarkers = AllSubjectMarkers();
  }
  reader->stopFlag = &stop;
  MailAttempt attempt;
  // A connection lost since the last fetch is opened again here, at the
  // engine's pace: its pause between failed rounds is the backoff.
  const bool wasOpen = reader->IsOpen();
  attempt.ok = (wasOpen || reader->Open()) && reader->TakeMails(markers, texts);
  // A connection kept since the last fetch may have ended quietly meanwhile
  // (a server logs out idle clients): one fresh one before a failure counts.
  if (!attempt.ok && wasOpen && !stop) {
    // What the broken look handed out stays: the mailbox loses it with the next removal.
    std::vector<StringArray> more;
    attempt.ok = reader->Open() && reader->TakeMails(markers, more);
    texts.resize(markers.size());
    for (std::size_t i = 0; i < more.size() && i < texts.size(); ++i) {
      texts[i].insert(texts[i].end(), more[i].begin(), more[i].end());
    }
  }
  attempt.failures = reader->Failures();
  attempt.tooLargeLeft = reader->TooLargeLeft();
  reader->stopFlag = nullptr;
  return attempt;
}
