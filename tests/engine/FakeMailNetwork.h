#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EngineClock.h"
#include "MailTransport.h"

// Mailboxes in memory, keyed by address (letter case ignored), that deliver at
// once and keep a log of every send and fetch, so that tests can check the
// exact order of a conversation.
class FakeMailNetwork : public MailTransport {
 public:
  // A mail as the engine handed it over, sent from the account's address.
  using SentMail = ExchangeMail;
  struct Fetch {
    std::string account;
    std::string marker;
    int taken;
  };

  // The mail text goes on the wire as the mail client writes it, and a fetch
  // reads it back as the mail client's transport does.
  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override;
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override;
  // The LOGIN-DELAY the fake server announces, in ms.
  std::atomic<std::uint32_t> loginDelay = 0;
  // Fetch sessions so far, one per call whatever the kinds.
  int Sessions() const { return sessions_; }

  // While down, every send fails before the data and every fetch at login,
  // each with kDownText; attempts are counted.
  std::atomic<bool> down = false;
  // The next this many sends fail as if the server were down.
  std::atomic<int> failingSends = 0;
  // Sends for which it returns true fail so too; set before the parties start.
  std::function<bool(const SentMail&)> refuses;
  // The next this many fetches read the mails of their kinds but break before
  // QUIT: the mails stay, and the attempt fails with kDownText.
  std::atomic<int> brokenFetches = 0;
  // The next this many sends deliver the mail, but the session breaks before
  // the server's answer to its data: the outcome is unknown.
  std::atomic<int> unansweredSends = 0;
  static constexpr const char* kDownText = "server down";
  int FailedAttempts() const { return failedAttempts_; }

  // Delivers a mail as a peer's copy would send it (body already on the wire).
  void Deliver(const std::string& from, const std::string& to, const std::string& subject,
               const std::string& wireBody, const MailHeaders& headers = {});
  // A chunk mail: its MIME lines, then `headers`.
  void DeliverChunk(const std::string& from, const std::string& to, const std::string& wireBody,
                    const MailHeaders& headers = {});

  std::vector<SentMail> Sent() const;
  std::vector<SentMail> SentWith(ExchangeKind kind) const;
  std::vector<Fetch> Fetches() const;
  // Mails of the marker waiting in the mailbox of `address`.
  int Waiting(const std::string& address, const std::string& marker) const;

  // Blocks until `done` holds for the log, at most about 20 s; false on timeout.
  bool WaitUntil(const std::function<bool()>& done) const;

  // The hooks below are called one at a time, as the engine's threads send
  // and fetch side by side; a hook may use the network again.
  // Called inside every fetch, for tests that make the server slow.
  std::function<void()> onFetch;
  // Called at the start of every fetch session with the account's address.
  std::function<void(const std::string& account)> onSession;
  // Mails too large to read that the next fetch reports as left in the mailbox.
  std::atomic<std::size_t> tooLargeLeft = 0;
  // Called after every send, for tests that play the other side.
  std::function<void(const SentMail&)> onSend;
  // Called for every mail taken, before the receiver can see it: the failures
  // it sets up fall on the sends that answer it.
  std::function<void(const SentMail&)> onAccept;

 private:
  struct StoredMail {
    std::string subjectValue;
    std::string text;
  };
  static std::string Key(const std::string& address);
  template <typename Hook, typename... Args>
  void CallHook(const Hook& hook, const Args&... args) {
    std::lock_guard lock(hookMutex_);
    if (hook) hook(args...);
  }

  std::recursive_mutex hookMutex_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::vector<StoredMail>> mailboxes_;
  std::vector<SentMail> sent_;
  std::vector<Fetch> fetches_;
  std::atomic<int> failedAttempts_ = 0;
  std::atomic<int> sessions_ = 0;
};

// A FileData mail with the MIME lines of a chunk, not the end mark.
bool IsChunkMail(const ExchangeMail& mail);

// Virtual milliseconds: a sleep advances the count at once (and yields briefly)
// once no thread of another account works on mails it took (WorkingThreads).
class FakeClock : public EngineClock {
 public:
  explicit FakeClock(std::uint32_t start = 0) : now_(start) {}
  std::uint32_t TickCount() override { return now_; }
  void Sleep(std::uint32_t milliseconds) override;
  // Virtual time passes at once, so the stop is looked at between steps of
  // at most kStopStep ms of it; Sleeps() lists the whole sleep asked for.
  bool Sleep(std::uint32_t milliseconds, std::stop_token stop) override;
  static constexpr std::uint32_t kStopStep = 100;
  void Advance(std::uint32_t milliseconds) { now_ += milliseconds; }
  std::vector<std::uint32_t> Sleeps() const;
  // Called inside every sleep with the count it reached, for tests that act
  // at a virtual moment; set before any thread sleeps. Called one at a time.
  std::function<void(std::uint32_t now)> onSleep;

 private:
  std::atomic<std::uint32_t> now_;
  std::mutex hookMutex_;
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> sleeps_;

  void Record(std::uint32_t milliseconds);
  void Pass(std::uint32_t milliseconds);
};
