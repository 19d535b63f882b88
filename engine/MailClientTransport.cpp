/*
 * Turns the engine's mail operations into calls of an SMTP and POP3 client made for each call, or
 * of an IMAP connection kept per account. Each operation bridges its stop token to the atomic flag
 * the client looks at, sets up the client from the account, runs the dialogue and packs the result
 * into a MailAttempt. Fetches pick IMAP or POP3 by the account's receive setting and then share
 * the step that parses texts into mails by kind. Only the mailbox memory and the IMAP connections
 * last from one call to the next.
 */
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
  // The callback holds the address of flag_, so the object must stay where it was made.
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

// The returned client keeps the address of `stop`, so the flag must live longer than the client.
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
  // The failures go back in the MailAttempt for the caller to show.
  client.showFailures = false;
  return client;
}

}  // namespace

MailAttempt MailClientTransport::SendMail(const MailSettings& account, const ExchangeMail& mail,
                                          std::stop_token stop) {
  // Declared before the client that points to its flag, so that it is destroyed after it.
  const StopFlag stopFlag(std::move(stop));
  MailClient client = Client(account, stopFlag.Flag());
  client.convertBody = ConvertsBody(mail.kind);
  SendOutcome sent = client.SendMail(account.smtp, account.email, mail.to, SubjectMarker(mail.kind),
                                     mail.body, mail.headers);
  MailAttempt attempt{sent == SendOutcome::Accepted, sent, client.Failures()};
  attempt.announcedSize = client.AnnouncedSize();
  return attempt;
}

MailAttempt MailClientTransport::SendMails(const MailSettings& account,
                                           const std::vector<ExchangeMail>& mails,
                                           std::vector<SendOutcome>& sent, std::stop_token stop) {
  const StopFlag stopFlag(std::move(stop));
  MailClient client = Client(account, stopFlag.Flag());
  std::vector<OutgoingMail> outgoing;
  outgoing.reserve(mails.size());
  for (const ExchangeMail& mail : mails) {
    // Conversion is set for each mail, as one batch may mix kinds.
    outgoing.push_back(
        {mail.to, SubjectMarker(mail.kind), mail.body, mail.headers, ConvertsBody(mail.kind)});
  }
  sent = client.SendMails(account.smtp, account.email, outgoing);
  // Reads `sent`, so it must follow the send that fills it.
  MailAttempt attempt = BatchAttempt(sent, client.Failures());
  attempt.announcedSize = client.AnnouncedSize();
  return attempt;
}

MailAttempt MailClientTransport::FetchMails(const MailSettings& account,
                                            const std::vector<ExchangeKind>& kinds,
                                            MailsByKind& mails, std::stop_token stop) {
  const StopFlag stopFlag(std::move(stop));
  MailClient client = Client(account, stopFlag.Flag());
  // The memory outlasts this client, and the capabilities for the login delay are read from it
  // below.
  client.mailboxMemory = &memory_;
  client.ownMarkers = AllSubjectMarkers();
  StringArray markers;
  // Marker i belongs to kinds[i], and the texts are read back by the same index.
  for (ExchangeKind kind : kinds) markers.push_back(SubjectMarker(kind));
  std::vector<StringArray> texts;
  MailAttempt attempt;
  if (account.receive == MailReceive::Imap) {
    attempt = ImapConnection(account).Fetch(markers, texts, stopFlag.Flag());
  } else {
    client.FetchMailsOfKinds(account.pop, account.user, account.pass, markers, texts, 1);
    attempt = {client.FetchCompleted(), SendOutcome::Accepted, client.Failures()};
    if (client.LoginSent()) {
      auto capabilities = memory_.CapabilitiesOf(client.Connection());
      // A login without known capabilities reports 0, which differs from the empty value for no
      // login. A count of 5 becomes 5000.
      attempt.loginDelay =
          capabilities ? static_cast<std::uint32_t>(capabilities->loginDelay.count() * 1000) : 0;
    }
    attempt.tooLargeLeft = client.TooLargeLeft();
  }
  // Gives every kind a list even if the fetch filled fewer, so that texts[i] below stays in range.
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

SharedImapConnection& MailClientTransport::ImapConnection(const MailSettings& account) {
  const ImapReader::Account wanted{account.pop,  account.imapPort, account.imapSecurity,
                                   account.user, account.pass,     account.caFile};
  // Every field of the account is part of the key, so a change of any of them, even the password
  // alone, leads to a connection of its own.
  const std::string key = wanted.user + '\n' + wanted.server + '\n' + std::to_string(wanted.port) +
                          '\n' + std::string(MailSecurityName(wanted.security)) + '\n' +
                          wanted.password + '\n' + wanted.caFile;
  // Covers the lookup only. Fetches and waits use the returned reference without it, so a long
  // wait does not block the lookup for another account. The reference stays valid because the map
  // holds pointers and no entry is erased.
  std::lock_guard lock(imapMutex_);
  std::unique_ptr<SharedImapConnection>& connection = imap_[key];
  if (connection == nullptr) {
    connection = std::make_unique<SharedImapConnection>(wanted);
    connection->Reader().ownMarkers = AllSubjectMarkers();
  }
  return *connection;
}

bool MailClientTransport::WaitForNews(const MailSettings& account, std::uint32_t milliseconds,
                                      std::stop_token stop) {
  if (account.receive != MailReceive::Imap) return false;
  ImapConnection(account).WaitForNews(std::chrono::milliseconds(milliseconds), std::move(stop));
  return true;
}

std::size_t MailClientTransport::ImapLogins() const {
  std::lock_guard lock(imapMutex_);
  std::size_t logins = 0;
  for (const auto& [key, connection] : imap_) logins += connection->Logins();
  return logins;
}
