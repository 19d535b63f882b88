#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

// After exchange activity an answer is likely to follow soon, so for a while
// the mailbox is looked at often instead of at the poll period. The login
// gate still keeps the server's LOGIN-DELAY.
class FastPolling {
 public:
  static constexpr std::uint32_t kPeriod = 150;
  static constexpr std::uint32_t kSpan = 5000;

  // How long the fast looks last after activity; 0 turns them off.
  void SetSpan(std::uint32_t milliseconds) { span_ = milliseconds; }

  // Exchange activity at tick `now`.
  void Note(std::uint32_t now) {
    lastActivity_ = now;
    active_ = true;
  }
  // The pause between looks at tick `now`: the fast one within the span after
  // the latest activity, `period` otherwise.
  std::uint32_t Period(std::uint32_t now, std::uint32_t period) const {
    if (!active_ || now - lastActivity_ >= span_) return period;
    return std::min(period, kPeriod);
  }

 private:
  std::atomic<std::uint32_t> lastActivity_ = 0;
  std::atomic<bool> active_ = false;
  std::atomic<std::uint32_t> span_ = kSpan;
};
