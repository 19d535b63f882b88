#pragma once

#include <algorithm>
#include <cstdint>

#include "RetransmitTimer.h"

// When an owner that has been sending chunks counts as silent, and when the
// asker asks it again. The gaps between the chunks that come are smoothed as
// the owner smooths its round trips; the owner is silent after twice that
// timeout without a mail of the transfer, so that its own resend of a lost
// chunk, due after one timeout, comes first. While it stays silent the asker
// asks again after that time, then after twice as long each time, up to
// RetransmitTimer::kLongest.
class PeerSilence {
 public:
  // From the request's send.
  explicit PeerSilence(std::uint32_t now) : heardAt_(now), chunkAt_(now) {}

  // A new chunk of the transfer came; the gap counts unless the peer fell silent within it.
  void ChunkCame(std::uint32_t now) {
    if (gapCounts_) gaps_.Measure(now - chunkAt_);
    chunkAt_ = now;
    gapCounts_ = true;
    Heard(now);
  }
  // A mail of the peer's transfer came: it is there, but nothing is measured.
  void Heard(std::uint32_t now) {
    heardAt_ = now;
    silent_ = false;
  }
  bool Silent() const { return silent_; }
  // True when the asker is to ask again now; the next time is then twice as far.
  bool TimeToAskAgain(std::uint32_t now) {
    if (!silent_) {
      if (now - heardAt_ < Limit()) return false;
      silent_ = true;
      gapCounts_ = false;
      interval_ = Limit();
    } else if (now - askedAt_ < interval_) {
      return false;
    }
    interval_ = std::min(interval_ * 2, RetransmitTimer::kLongest);
    askedAt_ = now;
    return true;
  }
  // The silence after which the peer counts as silent.
  std::uint32_t Limit() const { return std::min(2 * gaps_.Timeout(), RetransmitTimer::kLongest); }

 private:
  RetransmitTimer gaps_;
  std::uint32_t heardAt_;
  std::uint32_t chunkAt_;
  bool gapCounts_ = true;
  std::uint32_t askedAt_ = 0;
  std::uint32_t interval_ = 0;
  bool silent_ = false;
};
