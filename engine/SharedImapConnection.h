#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

#include "ImapReader.h"
#include "MailTransport.h"
#include "WakeEvent.h"

// One IMAP connection of an account kept open for every thread of an engine
// (poll thread, download worker, an owner's wait for acknowledgements): the
// fetches take turns on it, and the waits for news share one IDLE, which a
// fetch ends with DONE before it looks. No login per round, and a waiter
// learns of mail that another thread's fetch saw.
class SharedImapConnection {
 public:
  // A wait with less left than this is kept without IDLE, which would cost
  // two round trips for nothing; the next fetch's NOOP looks anyway.
  static constexpr std::chrono::milliseconds kShortestIdle{500};

  explicit SharedImapConnection(const ImapReader::Account& account);
  SharedImapConnection(const SharedImapConnection&) = delete;
  SharedImapConnection& operator=(const SharedImapConnection&) = delete;

  // Takes the mails whose Subject is markers[i] into texts[i], as
  // ImapReader::TakeMails does, opening the connection when it is not.
  MailAttempt Fetch(const StringArray& markers, std::vector<StringArray>& texts,
                    const std::atomic<bool>& stop);
  // True when new mail may have come: the server told of it, a fetch of
  // another thread saw some, or the connection was lost (the next fetch opens
  // it again). False at the end of `period` or at `stop`, which reaches an
  // IDLE at once and keeps the connection.
  bool WaitForNews(std::chrono::milliseconds period, std::stop_token stop);

  // The reader, for its settings; only before the first use.
  ImapReader& Reader() { return reader_; }
  std::size_t Logins() const;

 private:
  using Clock = std::chrono::steady_clock;
  // Holds the reader for one fetch or one IDLE.
  class Turn;
  MailAttempt Take(const StringArray& markers, std::vector<StringArray>& texts,
                   const std::atomic<bool>& stop);
  ImapReader::Wake Idle(Clock::time_point end, std::stop_token stop);
  // Under the lock: a waiter may start an IDLE that would last until `end`.
  bool MayIdle(Clock::time_point end) const;

  mutable std::mutex mutex_;
  std::condition_variable_any turnEnded_;
  bool inUse_ = false;  // a fetch or an IDLE holds the reader
  unsigned fetchesWaiting_ = 0;
  std::uint64_t news_ = 0;  // counts the times new mail may have come
  WakeEvent wake_;          // ends an IDLE: a fetch waits, or the idler's stop came
  ImapReader reader_;
};
