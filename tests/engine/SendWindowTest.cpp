#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "SendWindow.h"

// Each step: a round trip acknowledged, or chunks sent again (nothing), and
// the window after it.
TEST(SendWindowTest, GrowsOnFlatRoundTripsHoldsOnLongerOnesAndHalvesOnASendAgain) {
  struct Step {
    std::optional<std::uint32_t> roundTrip;
    std::uint32_t chunks;
  };
  SendWindow window(9, 4);
  EXPECT_EQ(window.Chunks(), 4u);
  const Step steps[] = {
      {1000, 5},                    // the first round trip is the shortest
      {1600, 6},                    // half again the shortest plus the slack: still flat
      {1601, 6},                    // beyond: held
      {900, 7},                     // a new shortest
      {1450, 8},                    // flat against the new shortest
      {1451, 8},         {900, 9},  // the bound
      {900, 9},                     // stays there
      {std::nullopt, 4},            // halved
      {std::nullopt, 2}, {std::nullopt, 1}, {std::nullopt, 1},  // never below one
      {5000, 1},                                                // long: held
      {800, 2},                                                 // grows again
  };
  for (const Step& step : steps) {
    if (step.roundTrip) {
      window.Acknowledged(*step.roundTrip);
    } else {
      window.SentAgain();
    }
    EXPECT_EQ(window.Chunks(), step.chunks) << step.roundTrip.value_or(0);
  }
}

TEST(SendWindowTest, TheFirstWindowIsWithinTheBound) {
  EXPECT_EQ(SendWindow(2, 4).Chunks(), 2u);
  EXPECT_EQ(SendWindow(0, 4).Chunks(), 1u);
  EXPECT_EQ(SendWindow(8, 0).Chunks(), 1u);
}
