/*
 * Keeps a count of chunks between 1 and its bound, adding one for a flat round trip and halving
 * for a resend.
 */
#include "SendWindow.h"

#include <algorithm>

SendWindow::SendWindow(std::uint32_t bound, std::uint32_t first)
    : bound_(std::max<std::uint32_t>(bound, 1)),
      chunks_(std::clamp<std::uint32_t>(first, 1, bound_)) {}

void SendWindow::Acknowledged(std::uint32_t roundTrip) {
  shortest_ = std::min(shortest_.value_or(roundTrip), roundTrip);
  // With a shortest of 200 this gives 300 + 100 = 400; the 64-bit product cannot overflow.
  const std::uint64_t flat = std::uint64_t{*shortest_} * 3 / 2 + kFlatSlack;
  if (roundTrip <= flat) chunks_ = std::min(chunks_ + 1, bound_);
}

void SendWindow::SentAgain() { chunks_ = std::max<std::uint32_t>(chunks_ / 2, 1); }
