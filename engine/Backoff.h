#pragma once

#include <algorithm>
#include <cstdint>

// The pause before trying again after consecutive failures: 1 s, doubling
// up to 60 s, back to 1 s after a success; other bounds for other waits.
class Backoff {
 public:
  static constexpr std::uint32_t kFirstPause = 1000;
  static constexpr std::uint32_t kLongestPause = 60'000;

  explicit Backoff(std::uint32_t first = kFirstPause, std::uint32_t longest = kLongestPause)
      : first_(first), longest_(longest), pause_(first) {}

  std::uint32_t NextPause() {
    std::uint32_t pause = pause_;
    pause_ = std::min(pause_ * 2, longest_);
    return pause;
  }
  void Reset() { pause_ = first_; }

 private:
  std::uint32_t first_;
  std::uint32_t longest_;
  std::uint32_t pause_;
};
