#include "SharedImapConnection.h"

#include <algorithm>

class SharedImapConnection::Turn {
 public:
  explicit Turn(SharedImapConnection& connection) : connection_(connection) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    {
      std::lock_guard lock(connection_.mutex_);
      connection_.inUse_ = false;
      if (sawNews) ++connection_.news_;
    }
    connection_.turnEnded_.notify_all();
  }
  bool sawNews = false;

 private:
  SharedImapConnection& connection_;
};

SharedImapConnection::SharedImapConnection(const ImapReader::Account& account) : reader_(account) {}

std::size_t SharedImapConnection::Logins() const {
  std::lock_guard lock(mutex_);
  return reader_.Logins();
}

MailAttempt SharedImapConnection::Fetch(const StringArray& markers, std::vector<StringArray>& texts,
                                        const std::atomic<bool>& stop) {
  {
    std::unique_lock lock(mutex_);
    ++fetchesWaiting_;
    wake_.Set();
    turnEnded_.wait(lock, [this] { return !inUse_; });
    --fetchesWaiting_;
    inUse_ = true;
  }
  Turn turn(*this);
  const std::uint32_t lastUid = reader_.LastUid();
  MailAttempt attempt = Take(markers, texts, stop);
  // Mail of kinds another thread asks for may be among the new ones.
  turn.sawNews = reader_.LastUid() != lastUid;
  return attempt;
}

MailAttempt SharedImapConnection::Take(const StringArray& markers, std::vector<StringArray>& texts,
                                       const std::atomic<bool>& stop) {
  reader_.stopFlag = &stop;
  MailAttempt attempt;
  // A connection lost since the last fetch is opened again here, at the
  // engine's pace: its pause between failed rounds is the backoff.
  const bool wasOpen = reader_.IsOpen();
  attempt.ok = (wasOpen || reader_.Open()) && reader_.TakeMails(markers, texts);
  // A connection kept since the last fetch may have ended quietly meanwhile
  // (a server logs out idle clients): one fresh one before a failure counts.
  if (!attempt.ok && wasOpen && !stop) {
    // What the broken look handed out stays: the mailbox loses it with the next removal.
    std::vector<StringArray> more;
    attempt.ok = reader_.Open() && reader_.TakeMails(markers, more);
    texts.resize(markers.size());
    for (std::size_t i = 0; i < more.size() && i < texts.size(); ++i) {
      texts[i].insert(texts[i].end(), more[i].begin(), more[i].end());
    }
  }
  attempt.failures = reader_.Failures();
  attempt.tooLargeLeft = reader_.TooLargeLeft();
  reader_.stopFlag = nullptr;
  return attempt;
}

bool SharedImapConnection::MayIdle(Clock::time_point end) const {
  return !inUse_ && fetchesWaiting_ == 0 && reader_.IsOpen() && end - Clock::now() >= kShortestIdle;
}

bool SharedImapConnection::WaitForNews(std::chrono::milliseconds period, std::stop_token stop) {
  const Clock::time_point end = Clock::now() + period;
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = news_;
  for (;;) {
    if (news_ != seen) return true;
    if (stop.stop_requested() || Clock::now() >= end) return false;
    if (MayIdle(end)) {
      // This waiter watches for all; the others wait for its news.
      inUse_ = true;
      wake_.Clear();
      lock.unlock();
      ImapReader::Wake wake;
      {
        Turn turn(*this);
        wake = Idle(end, stop);
        turn.sawNews = wake == ImapReader::Wake::kNewMail || wake == ImapReader::Wake::kLost;
      }
      lock.lock();
      continue;
    }
    turnEnded_.wait_until(lock, stop, end, [&] { return news_ != seen || MayIdle(end); });
  }
}

ImapReader::Wake SharedImapConnection::Idle(Clock::time_point end, std::stop_token stop) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
  reader_.idleRenewal = std::min<std::chrono::milliseconds>(left, ImapReader::kIdleRenewal);
  reader_.pollPeriod = reader_.idleRenewal;
  reader_.wakeFd = wake_.Descriptor();
  // A stop ends the IDLE with DONE, as a fetch does: the connection stays for the next one.
  const std::stop_callback wakeOnStop(stop, [this] { wake_.Set(); });
  const ImapReader::Wake wake = reader_.WaitForMail();
  reader_.wakeFd = -1;
  return wake;
}
