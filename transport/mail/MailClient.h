#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MailHeaders.h"
#include "MailOutcome.h"
#include "MailSecurity.h"
#include "MailSocket.h"
#include "MailText.h"
#include "MailboxMemory.h"
#include "Text.h"

// One mail of SendMails, as SendMail takes it; the texts stay the caller's.
struct OutgoingMail {
  const std::string& to;
  const std::string& subject;
  const std::string& body;
  const MailHeaders& headers;
  bool convertBody = true;  // as MailClient::convertBody
};

// One SMTP send or one POP3 fetch-by-subject per call; nothing survives
// between calls but the failures of the latest one.
class MailClient {
 public:
  // Mails above this size (by the listing) are left alone: no exchange mail
  // comes near it, and memory per mail stays bounded.
  static constexpr std::size_t kMailSizeLimit = 8 * 1024 * 1024;
  // The mails one fetch holds, by the listing's sizes: the rest waits for the
  // next session, since deletions take effect only with QUIT.
  static constexpr std::size_t kSessionMailLimit = 32 * 1024 * 1024;

  // Convert the body from Shift_JIS to ISO-2022-JP before sending.
  bool convertBody = true;
  std::uint16_t smtpPort = 25;
  std::uint16_t pop3Port = 110;
  MailSecurity smtpSecurity = MailSecurity::None;
  MailSecurity pop3Security = MailSecurity::None;
  // SMTP AUTH, done when the password is not empty; with security None and
  // no password the dialogue is the plain HELO one.
  std::string smtpUser;
  std::string smtpPassword;
  // A CA to trust besides the system's, for self-hosted servers (Shift_JIS path).
  std::string caFile;
  // The bounds of every connection's waits; tests shorten them.
  MailSocket::Timeouts socketTimeouts;
  // Makes the socket of each connection; empty for a plain MailSocket. Tests
  // put sockets here that fail on cue.
  std::function<std::unique_ptr<MailSocket>(const MailSocket::Timeouts&)> makeSocket;
  // A stop ends the dialogue at its next wait; null for none.
  const std::atomic<bool>* stopFlag = nullptr;
  // Show each failure in a message box when the call ends; otherwise the
  // caller reads them from Failures().
  bool showFailures = true;
  // Kept between fetches when set: the server's capabilities, and the mails
  // that are not exchange mails. Then headers are read before bodies (TOP)
  // and known mails are passed over by their unique ids (UIDL) where the
  // server offers them; without it every mail is retrieved whole.
  MailboxMemory* mailboxMemory = nullptr;
  // The Subjects of every kind of mail the program takes. A mail with one of
  // them is never remembered as foreign, even by a session that does not ask
  // for its kind: another session will.
  StringArray ownMarkers;

  // `headers` follow the Subject line; without them the mail text is the plain one.
  SendOutcome SendMail(const std::string& server, const std::string& from, const std::string& to,
                       const std::string& subject, const std::string& body,
                       const MailHeaders& headers = {});
  // The mails in order, several in one session (a new MAIL FROM after each
  // one taken), in as many sessions as the server needs; the outcome of each.
  // After a refused mail the session goes on with RSET. A broken dialogue or
  // a stop leaves the rest NotSent, and Failures() holds those of every session.
  std::vector<SendOutcome> SendMails(const std::string& server, const std::string& from,
                                     const std::vector<OutgoingMail>& mails);

  // Takes every mail whose trimmed Subject equals `subjectMarker`, deleting
  // it when `deleteFlag` is non-zero; returns the number of mails taken.
  int FetchMails(const std::string& server, const std::string& user, const std::string& password,
                 StringArray& mails, int deleteFlag, const std::string& subjectMarker);

  // One session for several kinds: the mails whose trimmed Subject is
  // markers[i] go to mails[i]; returns the number of mails taken.
  int FetchMailsOfKinds(const std::string& server, const std::string& user,
                        const std::string& password, const StringArray& markers,
                        std::vector<StringArray>& mails, int deleteFlag);

  // User and server of the latest fetch: the mailbox a memory keeps apart.
  const std::string& MailboxName() const { return mailboxName_; }
  // The connection setting of the latest fetch, whose capabilities a memory keeps.
  const MailboxMemory::Connection& Connection() const { return connection_; }
  // True when the latest fetch sent its login, accepted or not.
  bool LoginSent() const { return loginSent_; }
  // Mails the latest fetch left in the mailbox as too large to read, counting
  // none that a fetch with the same memory counted before.
  std::size_t TooLargeLeft() const { return tooLargeLeft_; }

  // The largest mail the SMTP server of the latest send takes, as its EHLO
  // reply announced (SIZE), 0 when it announced none; nothing without EHLO.
  std::optional<std::uint64_t> AnnouncedSize() const { return announcedSize_; }
  void NoteAnnouncedSize(std::uint64_t bytes) { announcedSize_ = bytes; }

  // The failures of the latest call, in the order they happened.
  const std::vector<MailFailure>& Failures() const { return failures_; }
  // True when the latest fetch logged in and ended with QUIT's answer.
  bool FetchCompleted() const { return fetchCompleted_; }

  // Steps of a dialogue record their refusals here.
  void Refuse(unsigned boxType, const std::string& text, bool transient);
  // TLS with the server on the open connection; a failure is recorded when
  // the connection ends.
  bool StartTls(MailSocket& socket, const std::string& server) const;

 private:
  // Create, Connect, TLS at once for security Tls, the dialogue when all
  // succeed, the TLS and socket error checks, Close, then the failures shown
  // when asked.
  void RunConnection(const std::string& server, std::uint16_t port, std::string_view protocol,
                     MailSecurity security, const std::function<void(MailSocket&)>& dialogue);

  std::vector<MailFailure> failures_;
  std::optional<std::uint64_t> announcedSize_;
  bool fetchCompleted_ = false;
  bool loginSent_ = false;
  std::size_t tooLargeLeft_ = 0;
  std::string mailboxName_;
  MailboxMemory::Connection connection_;
};

// Sends the line followed by CR LF; the SendText result.
long SendLine(MailSocket& socket, const std::string& line);
