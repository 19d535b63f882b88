/*
 * Checks the memory of given-up transfers that decides whether a late chunk is answered with a
 * cancel. Entries go by peer and transfer id, and run out by cancels sent, by the transfer's end,
 * by age or by newer ones. The caller passes in each time, so nothing here waits.
 */
#include <gtest/gtest.h>

#include "GivenUpTransfers.h"

namespace {

// Which of Bob's chunks are answered with the cancel again, in order.
TEST(GivenUpTransfersTest, AChunkOfAGivenUpTransferAsksForTheCancelAFewTimesUntilItsEnd) {
  GivenUpTransfers givenUp;
  EXPECT_TRUE(givenUp.Empty(0));
  givenUp.Add("bob@quill.test", "t1", 1000);
  givenUp.Add("bob@quill.test", "t2", 1000);
  EXPECT_FALSE(givenUp.Empty(1000));
  struct Case {
    const char* what;
    const char* peer;
    const char* id;
    bool answered;
  };
  const Case cases[] = {
      {"the peer's given-up transfer", "bob@quill.test", "t1", true},
      {"the address in other letters", "Bob@Quill.Test", "t1", true},
      {"another transfer", "bob@quill.test", "t3", false},
      {"another peer", "carol@quill.test", "t1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(givenUp.ChunkCame(c.peer, c.id, 2000), c.answered);
  }
  // An attempt that failed counts for nothing; sent ones up to the limit.
  for (int sent = 0; sent < GivenUpTransfers::kCancelSends; ++sent) {
    // The cases above already got two such answers for t1, yet the full kCancelSends are still
    // left: only CancelSent uses them up.
    EXPECT_TRUE(givenUp.ChunkCame("bob@quill.test", "t1", 2000)) << sent;
    givenUp.CancelSent("bob@quill.test", "t1");
  }
  EXPECT_FALSE(givenUp.ChunkCame("bob@quill.test", "t1", 2000));
  givenUp.Ended("bob@quill.test", "t2");
  EXPECT_FALSE(givenUp.ChunkCame("bob@quill.test", "t2", 2000));
  EXPECT_TRUE(givenUp.Empty(2000));
}

TEST(GivenUpTransfersTest, OneIsForgottenOnceTheOwnerHasStoppedWaitingAndTheOldestMakesRoom) {
  GivenUpTransfers givenUp;
  givenUp.Add("bob@quill.test", "old", 0);
  // The limit itself is outside: at age kMemory - 1 the entry still counts, at kMemory no more.
  EXPECT_TRUE(givenUp.ChunkCame("bob@quill.test", "old", GivenUpTransfers::kMemory - 1));
  EXPECT_FALSE(givenUp.ChunkCame("bob@quill.test", "old", GivenUpTransfers::kMemory));
  // The "<=" adds one more than can be kept. All have the same time, so the order of adding makes
  // t0 the one to go.
  for (std::size_t i = 0; i <= GivenUpTransfers::kMostKept; ++i) {
    givenUp.Add("bob@quill.test", "t" + std::to_string(i), 100);
  }
  EXPECT_FALSE(givenUp.ChunkCame("bob@quill.test", "t0", 100));
  EXPECT_TRUE(givenUp.ChunkCame("bob@quill.test", "t1", 100));
}

}  // namespace
