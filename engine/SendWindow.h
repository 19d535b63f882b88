#pragma once

#include <cstdint>
#include <optional>

// How many chunks an owner keeps unacknowledged. It starts small and grows by
// one for each chunk acknowledged within a round trip that stays flat, near the
// shortest one seen (so it doubles each round trip); a longer round trip holds
// it, since more chunks would only wait in the servers' queues; a chunk that
// has to be sent again halves it. It never passes its bound.
class SendWindow {
 public:
  static constexpr std::uint32_t kFirst = 4;
  // A round trip is flat up to half again the shortest one plus this, which
  // the pauses between looks at the mailboxes take on an idle path.
  static constexpr std::uint32_t kFlatSlack = 100;

  explicit SendWindow(std::uint32_t bound, std::uint32_t first = kFirst);

  // A chunk sent once was acknowledged after `roundTrip` milliseconds.
  void Acknowledged(std::uint32_t roundTrip);
  // Chunks had to be sent again: their acknowledgements were overdue.
  void SentAgain();
  std::uint32_t Chunks() const { return chunks_; }

 private:
  const std::uint32_t bound_;
  std::uint32_t chunks_;
  std::optional<std::uint32_t> shortest_;
};
