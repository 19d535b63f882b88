/*
 * Exercises the two ways a SealMemory refuses repeats: TakeStamp for the stamps of sealed mails
 * and TakeTransfer for transfer ids. Each call both judges its value and records it, so the order
 * of calls inside a test is part of what is tested. The current time is handed in as a constant,
 * which lets the cases hit the edge of the lifetime exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "SealFreshness.h"

namespace {

constexpr std::int64_t kNow = 1766700000000;

}  // namespace

TEST(SealFreshnessTest, EachStampIsTakenOnceInAnyOrderWithinTheWindowAndTheLifetime) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stamps;
    std::vector<bool> taken;
  };
  const Case cases[] = {
      {"in order", {kNow - 3, kNow - 2, kNow - 1}, {true, true, true}},
      {"side by side, any order", {kNow - 1, kNow - 3, kNow - 2}, {true, true, true}},
      {"the same again", {kNow - 2, kNow - 1, kNow - 2, kNow - 1}, {true, true, false, false}},
      {"a sender's clock ahead", {kNow + 60000, kNow}, {true, true}},
      {"just within the lifetime", {kNow - kSealedMailLifetime}, {true}},
      {"older than the lifetime", {kNow - kSealedMailLifetime - 1}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty memory, since its stamps would otherwise count as repeats of
    // the case before.
    SealMemory memory;
    std::vector<bool> taken;
    for (std::int64_t stamp : c.stamps) taken.push_back(TakeStamp(memory, stamp, kNow));
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(SealFreshnessTest, TheWindowHoldsItsStampsAndWhatLeftItCannotComeBack) {
  SealMemory memory;
  const std::int64_t first = kNow - 100000;
  // Every other stamp, so that the ones between come late.
  for (std::size_t i = 0; i <= kStampsKept; ++i) {
    // The loop runs kStampsKept + 1 times, one stamp more than the window holds, so `first` is
    // pushed out and becomes the floor.
    ASSERT_TRUE(TakeStamp(memory, first + 2 * static_cast<std::int64_t>(i), kNow));
  }
  EXPECT_EQ(memory.taken.size(), kStampsKept);
  EXPECT_EQ(memory.floor, first);
  EXPECT_FALSE(TakeStamp(memory, first, kNow)) << "left the window, taken before";
  EXPECT_FALSE(TakeStamp(memory, first - 1, kNow)) << "below the floor, never seen";
  // This stamp lies just above the floor, in the gap between `first` and `first + 2`. The window
  // is full, so taking it must push one out, and the size below stays the same.
  EXPECT_TRUE(TakeStamp(memory, first + 1, kNow)) << "a late one inside the window";
  EXPECT_FALSE(TakeStamp(memory, first + 1, kNow));
  EXPECT_TRUE(std::ranges::is_sorted(memory.taken));
  EXPECT_EQ(memory.taken.size(), kStampsKept);
}

TEST(SealFreshnessTest, ATransferIdIsTakenOnceAndTheLatestAreKept) {
  SealMemory memory;
  EXPECT_TRUE(TakeTransfer(memory, "id-0"));
  EXPECT_FALSE(TakeTransfer(memory, "id-0"));
  for (std::size_t i = 1; i <= kTransfersKept; ++i) {
    EXPECT_TRUE(TakeTransfer(memory, "id-" + std::to_string(i)));
  }
  // The ids 0 to kTransfersKept are one more than fit, so the oldest, id-0, has gone.
  EXPECT_EQ(memory.transfers.size(), kTransfersKept);
  EXPECT_EQ(memory.transfers.front(), "id-1");
  EXPECT_FALSE(TakeTransfer(memory, "id-" + std::to_string(kTransfersKept)));
}
