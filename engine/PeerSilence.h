#pragma once

#include <algorithm>
#include <cstdint>

#include "RetransmitTimer.h"

// When an owner that has been sending chunks counts as silent, and when the
// asker asks it again. The round trips are smoothed as the owner smooths its
// own: the first from the request to the first chunk, then each gap between
// chunks times the window, since an acknowledgement may wait behind a window
// of chunks. The owner is silent after twice that timeout without a mail of
// the transfer, so that its own resend of a lost chunk or end mark, due after
// one timeout, comes first. While it stays silent the asker
// asks again after that time, then after twice as long each time, up to
// RetransmitTimer::kLongest.
class PeerSilence {
 public:
  // From the request's send, with the window it offers.
  PeerSilence(std::uint32_t now, std::uint32_t window)
      : window_(std::max<std::uint32_t>(window, 1)), heardAt_(now), chunkAt_(now) {}

  // A new chunk of the transfer came; the gap counts unless the peer fell silent within it.
  void ChunkCame(std::uint32_t now) {
    if (gapCounts_) {
      const std::uint64_t gap = now - chunkAt_;
      const std::uint64_t roundTrip = measured_ ? gap * window_ : gap;
      gaps_.Measure(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(roundTrip, RetransmitTimer::kLongest)));
      measured_ = true;
    }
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
  const std::uint32_t window_;
  bool measured_ = false;
  std::uint32_t heardAt_;
  std::uint32_t chunkAt_;
  bool gapCounts_ = true;
  std::uint32_t askedAt_ = 0;
  std::uint32_t interval_ = 0;
  bool silent_ = false;
};
