#include "LoginGate.h"

#include <algorithm>

std::uint32_t LoginGate::Remaining() {
  // Until a login has told the server's wish, one at a time.
  if (learnt_ && delay_ == 0) return 0;
  if (sessions_ > 0) return kWaitSlice;
  std::uint32_t since = clock_.TickCount() - lastLogin_;
  return since >= delay_ ? 0 : delay_ - since;
}

bool LoginGate::Enter(const std::atomic<bool>& stop, const std::atomic<bool>& done) {
  for (;;) {
    std::uint32_t remaining;
    {
      std::lock_guard lock(mutex_);
      remaining = Remaining();
      if (remaining == 0) {
        ++sessions_;
        return true;
      }
    }
    if (stop || done) return false;
    clock_.Sleep(std::min(remaining, kWaitSlice));
  }
}

void LoginGate::Leave(std::optional<std::uint32_t> loginDelay) {
  std::lock_guard lock(mutex_);
  --sessions_;
  if (!loginDelay) return;
  learnt_ = true;
  delay_ = *loginDelay;
  lastLogin_ = clock_.TickCount();
}

std::uint32_t LoginGate::Delay() const {
  std::lock_guard lock(mutex_);
  return delay_;
}
