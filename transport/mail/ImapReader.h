#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ImapResponse.h"
#include "ImapResponseBuffer.h"
#include "MailOutcome.h"
#include "MailSecurity.h"
#include "MailSocket.h"
#include "Text.h"

// The INBOX of one account over one IMAP connection kept open: it takes the
// mails of the kinds asked for, as the POP3 reader does, and waits for new
// mail with IDLE (RFC 2177) where the server offers it, otherwise with NOOP
// at the poll period. Headers are read before bodies; a mail that is not an
// exchange mail is looked at once, by its Subject alone, and never touched:
// no flag is set on it, not even \Seen. Taken mails are removed: with UIDPLUS
// by UID EXPUNGE of exactly them; without it they are marked \Deleted and
// expunged only while no other mail of the mailbox is marked so, since
// EXPUNGE would remove the user's own deleted mails too. What it knows of
// the mailbox (UIDVALIDITY, the last UID looked at, mails of kinds not asked
// yet, taken mails not yet removed) outlives its connections.
class ImapReader {
 public:
  struct Account {
    std::string server;
    std::uint16_t port = 143;
    MailSecurity security = MailSecurity::None;
    std::string user;
    std::string password;
    std::string caFile;  // a CA to trust besides the system's (Shift_JIS path)
  };
  // RFC 2177 asks a client to end IDLE within 29 minutes.
  static constexpr std::chrono::milliseconds kIdleRenewal = std::chrono::minutes(28);
  // Mails in one UID FETCH of bodies: the command line stays short.
  static constexpr std::size_t kMailsPerFetch = 64;

  explicit ImapReader(Account account) : account(std::move(account)) {}
  ImapReader(const ImapReader&) = delete;
  ImapReader& operator=(const ImapReader&) = delete;
  ~ImapReader();

  // Read at each Open; what is known of the mailbox is kept while user and
  // server stay the same.
  Account account;
  // The bounds of every wait but the wait for new mail; tests shorten them.
  MailSocket::Timeouts socketTimeouts;
  // Makes the socket of each connection; empty for a plain MailSocket.
  std::function<std::unique_ptr<MailSocket>(const MailSocket::Timeouts&)> makeSocket;
  // A stop ends any wait within a tenth of a second; null for none. Read at
  // each call, so that each call may bring its own.
  const std::atomic<bool>* stopFlag = nullptr;
  // The Subjects of every kind the program takes: a mail with one of them
  // stays for the call that asks for its kind.
  StringArray ownMarkers;
  // Without IDLE: how long a wait lasts before NOOP asks for news.
  std::chrono::milliseconds pollPeriod{1000};
  // With IDLE: how long one IDLE lasts at most before it is issued again.
  std::chrono::milliseconds idleRenewal = kIdleRenewal;
  // A descriptor that, once readable, ends a wait for new mail as its end
  // does, the connection kept (an IDLE is ended with DONE); -1 for none.
  int wakeFd = -1;

  // Connects, starts TLS as the security asks (never a login in clear unless
  // it is None), logs in and selects INBOX. False with Failures() recorded.
  bool Open();
  bool IsOpen() const { return socket_ != nullptr; }
  // Takes the mails whose trimmed Subject is markers[i] into mails[i], each in
  // the shape the POP3 reader gives (status line, dot-stuffed text, final
  // "."), and removes them from the mailbox. False when the connection broke.
  bool TakeMails(const StringArray& markers, std::vector<StringArray>& mails);

  enum class Wake {
    kNewMail,  // the server told of mail that has not been looked at
    kQuiet,    // the wait ended without news
    kStopped,  // the stop flag was set; the connection is closed
    kLost,     // BYE or a broken connection; Open again (after a pause)
  };
  Wake WaitForMail();
  // LOGOUT when open, then closes.
  void Close();

  // The failures of the latest call, in the order they happened.
  const std::vector<MailFailure>& Failures() const { return failures_; }
  // Mails the latest take left in the mailbox as too large, each counted once.
  std::size_t TooLargeLeft() const { return tooLargeLeft_; }
  // True when the open connection waits with IDLE.
  bool Idles() const { return capabilities_.contains("idle"); }
  // The login commands sent since the reader was made.
  std::size_t Logins() const { return logins_; }
  // Every mail up to this UID has been looked at.
  std::uint32_t LastUid() const { return mailbox_.lastUid; }

 private:
  enum class Status { kOk, kNo, kBroken };
  struct Waiting {
    std::string marker;
    std::uint64_t size = 0;
  };
  // Kept across connections; a new UIDVALIDITY starts it anew.
  struct Mailbox {
    std::string name;  // user and server
    std::uint32_t uidValidity = 0;
    std::uint32_t lastUid = 0;                 // every mail up to it was looked at
    std::map<std::uint32_t, Waiting> waiting;  // own mails of kinds not asked yet
    std::set<std::uint32_t> taken;             // taken, not yet removed
  };
  using Untagged = std::function<void(const ImapResponse&)>;

  bool Connect();
  bool Greeting(bool& preauthenticated);
  bool StartTls();
  bool Login();
  bool Select();
  // Sends "tag command" and reads up to its tagged answer; untagged
  // responses go to `untagged` after the reader's own bookkeeping.
  // Each response within `limit` bytes, the whole answer within the answer
  // bound times `answers`.
  Status Command(const std::string& command, const Untagged& untagged = {},
                 std::size_t limit = 64 * 1024, unsigned answers = 1);
  bool Send(const std::string& line);
  // One whole response within `limit` and by `deadline`; false when the
  // connection failed, ended or sent what cannot be read.
  bool Read(ImapResponse& response, std::size_t limit, MailSocket::Clock::time_point deadline);
  // One response of a reply's size within the reply bound.
  bool ReadReply(ImapResponse& response);
  void Note(const ImapResponse& response);
  void NoteCapabilities(const std::vector<ImapValue>& values);
  bool KnowCapabilities();
  bool LookAtNewMails();
  bool FetchBodies(const std::vector<std::uint32_t>& uids, const StringArray& markers,
                   std::vector<StringArray>& mails);
  bool RemoveTaken();
  Wake Idle();
  Wake Poll();
  // Waits until a response begins or `until`; kQuiet then, kNewMail for data.
  Wake Await(MailSocket::Clock::time_point until);
  Wake Ended();
  // Records what the socket says went wrong and closes the connection.
  bool Fail();
  void Refuse(const std::string& text, bool transient);

  std::unique_ptr<MailSocket> socket_;
  ImapResponseBuffer buffer_;
  std::set<std::string> capabilities_;  // in small letters
  bool capabilitiesKnown_ = false;
  std::uint32_t exists_ = 0;
  bool newMail_ = false;
  bool bye_ = false;
  unsigned tag_ = 0;
  Mailbox mailbox_;
  std::vector<MailFailure> failures_;
  std::size_t tooLargeLeft_ = 0;
  std::size_t logins_ = 0;
};
