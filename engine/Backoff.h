#pragma once

#include <algorithm>
#include <cstdint>

// The pause before trying again after consecutive failures: 1 s, doubling
// up to 60 s, back to 1 s after a success.
class Backoff {
 public:
  static constexpr std::uint32_t kFirstPause = 1000;
  static constexpr std::uint32_t kLongestPause = 60'000;

  std::uint32_t NextPause() {
    std::uint32_t pause = pause_;
    pause_ = std::min(pause_ * 2, kLongestPause);
    return pause;
  }
  void Reset() { pause_ = kFirstPause; }

 private:
  std::uint32_t pause_ = kFirstPause;
};
