#pragma once

#include <algorithm>
#include <cstdint>

// When the acknowledgement of a chunk is overdue: the round trips measured so
// far, smoothed with their variation as TCP does (RFC 6298), never below a
// floor; each timeout doubles it until the next measurement.
class RetransmitTimer {
 public:
  static constexpr std::uint32_t kFloor = 10'000;
  static constexpr std::uint32_t kInitial = 30'000;
  static constexpr std::uint32_t kLongest = 600'000;

  explicit RetransmitTimer(std::uint32_t floor = kFloor) : floor_(floor) {}

  // A round trip of a chunk that was sent once (a resent one says nothing).
  void Measure(std::uint32_t milliseconds) {
    if (!measured_) {
      smoothed_ = milliseconds;
      variation_ = milliseconds / 2;
      measured_ = true;
    } else {
      std::uint32_t deviation =
          smoothed_ > milliseconds ? smoothed_ - milliseconds : milliseconds - smoothed_;
      variation_ = (3 * variation_ + deviation) / 4;
      smoothed_ = (7 * smoothed_ + milliseconds) / 8;
    }
    timeout_ = std::clamp(smoothed_ + 4 * variation_, floor_, kLongest);
  }
  void TimedOut() { timeout_ = std::min(timeout_ * 2, kLongest); }
  std::uint32_t Timeout() const { return timeout_; }
  std::uint32_t Smoothed() const { return smoothed_; }

 private:
  std::uint32_t floor_;
  std::uint32_t timeout_ = std::max(kInitial, floor_);
  std::uint32_t smoothed_ = 0;
  std::uint32_t variation_ = 0;
  bool measured_ = false;
};
