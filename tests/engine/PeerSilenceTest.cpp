#include <gtest/gtest.h>

#include "PeerSilence.h"

namespace {

// The times at which the asker asks again, looking every second, after chunks
// that came `gap` apart (the first that long after the request) with a
// window of `window`, then stopped; up to `until` after the last chunk.
std::vector<std::uint32_t> AskTimes(std::uint32_t gap, std::uint32_t window, std::uint32_t until) {
  PeerSilence silence(0, window);
  std::uint32_t now = 0;
  for (int chunk = 0; chunk < 5; ++chunk) silence.ChunkCame(now += gap);
  std::vector<std::uint32_t> asked;
  for (std::uint32_t look = now; look <= now + until; look += 1000) {
    if (silence.TimeToAskAgain(look)) asked.push_back(look - now);
  }
  return asked;
}

}  // namespace

TEST(PeerSilenceTest, TheSilenceLimitFollowsTheGapsAndTheAsksGrow) {
  struct Case {
    const char* what;
    std::uint32_t gap;
    std::uint32_t window;
    std::uint32_t until;
    std::vector<std::uint32_t> asked;  // since the last chunk
  };
  const Case cases[] = {
      {"quick chunks: twice the floor", 500, 8, 200'000, {20'000, 60'000, 140'000}},
      // Twice 30 s and four times the variation left after five even gaps (4.7 s).
      {"slow chunks: twice the smoothed gap and its variation",
       30'000,
       1,
       1'000'000,
       {98'000, 294'000, 686'000}},
      {"at most ten minutes apart",
       200'000,
       1,
       3'000'000,
       {600'000, 1'200'000, 1'800'000, 2'400'000, 3'000'000}},
      // The first round trip 2 s, then 2 s gaps behind a window of 8: 16 s round trips.
      {"gaps count times the window", 2'000, 8, 400'000, {79'000, 237'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AskTimes(c.gap, c.window, c.until), c.asked);
  }
}

TEST(PeerSilenceTest, AnyMailOfThePeerEndsTheSilenceButTheSilentStretchIsNoGap) {
  PeerSilence silence(0, 8);
  silence.ChunkCame(1000);
  EXPECT_TRUE(silence.TimeToAskAgain(21'000));
  EXPECT_TRUE(silence.Silent());
  silence.Heard(500'000);
  EXPECT_FALSE(silence.Silent());
  EXPECT_FALSE(silence.TimeToAskAgain(519'000));
  silence.ChunkCame(500'100);
  EXPECT_EQ(silence.Limit(), 2 * RetransmitTimer::kFloor) << "the wait while silent was measured";
  EXPECT_TRUE(silence.TimeToAskAgain(520'100));
}
