/*
 * Counts running sessions and times the gap after the last login. Each successful Enter needs one
 * Leave, or the count keeps later logins waiting.
 */
#include "LoginGate.h"

std::uint32_t LoginGate::Remaining() const {
  // Unsigned subtraction survives a wrap of the tick count: from 4294967290 to 4 gives 10.
  std::uint32_t since = clock_.TickCount() - lastLogin_;
  return since >= delay_ ? 0 : delay_ - since;
}

bool LoginGate::Enter(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Until a login has told the server's wish, one at a time.
    sessionEnded_.wait(lock, stop, [&] { return MayOverlap() || sessions_ == 0; });
    if (MayOverlap() || (sessions_ == 0 && Remaining() == 0)) {
      ++sessions_;
      return true;
    }
    if (stop.stop_requested()) return false;
    const std::uint32_t remaining = Remaining();
    // Lets Leave run during the sleep; the loop then checks everything again.
    lock.unlock();
    const bool slept = clock_.Sleep(remaining, stop);
    lock.lock();
    if (!slept) return false;
  }
}

void LoginGate::Leave(std::optional<std::uint32_t> loginDelay) {
  {
    std::lock_guard lock(mutex_);
    --sessions_;
    if (loginDelay) {
      learnt_ = true;
      delay_ = *loginDelay;
      lastLogin_ = clock_.TickCount();
    }
  }
  sessionEnded_.notify_all();
}

std::uint32_t LoginGate::Delay() const {
  std::lock_guard lock(mutex_);
  return delay_;
}
