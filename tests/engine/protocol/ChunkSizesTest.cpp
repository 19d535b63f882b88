/*
 * Checks the arithmetic that fixes how large a file chunk may be. ChunkMailBytes estimates the
 * mail a chunk needs, LargestChunkFor turns that round for a given mail limit, and AgreedChunkSize
 * settles on one size from the asker's offer, the owner's cap and what a resume already holds.
 * Sizes are whole multiples of kChunkSize, and one unit is the least that comes out.
 */
#include <gtest/gtest.h>

#include "ChunkSizes.h"
#include "ExchangeKind.h"

namespace {

constexpr std::uint64_t kUnit = kChunkSize;
constexpr std::uint64_t kMiB = 1024 * 1024;

}  // namespace

TEST(ChunkSizesTest, AChunkFitsTheMailThatCarriesIt) {
  // Base64 with CR LF after every 76 characters, and room for the header lines.
  EXPECT_GT(ChunkMailBytes(kUnit), kUnit / 3 * 4 + kUnit / 57 * 2);
  // 57 bytes make one line of 76 characters plus CR LF. The upper bound keeps the allowance for
  // headers below 16384 bytes.
  EXPECT_LT(ChunkMailBytes(kUnit), kUnit / 3 * 4 + kUnit / 57 * 2 + 16384);
  struct Case {
    std::uint64_t mailBytes;
    std::uint64_t chunk;
  };
  // The pair around ChunkMailBytes(3 * kUnit) sits on the edge: a limit of exactly that takes 3
  // units, one byte less only 2.
  const Case cases[] = {
      {8 * kMiB, 7 * kUnit},  // what a fetch reads
      {10240000, 9 * kUnit},  // Postfix's default limit
      {ChunkMailBytes(3 * kUnit), 3 * kUnit},
      {ChunkMailBytes(3 * kUnit) - 1, 2 * kUnit},
      {1000, kUnit},  // nothing fits: the size every copy sends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailBytes);
    EXPECT_EQ(LargestChunkFor(c.mailBytes), c.chunk);
    // A single unit is also the answer when not even that fits, as for 1000, so only larger chunks
    // must be within the limit.
    if (c.chunk > kUnit) {
      EXPECT_LE(ChunkMailBytes(c.chunk), c.mailBytes);
    }
    EXPECT_GT(ChunkMailBytes(c.chunk + kUnit), c.mailBytes);
  }
  EXPECT_TRUE(IsChunkSize(kUnit));
  EXPECT_TRUE(IsChunkSize(7 * kUnit));
  EXPECT_FALSE(IsChunkSize(0));
  EXPECT_FALSE(IsChunkSize(kUnit / 2));
  EXPECT_FALSE(IsChunkSize(kUnit + 3));
}

TEST(ChunkSizesTest, TheOwnerTakesTheSmallerOfOfferAndCapInWholeUnitsThatAResumeFits) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> offered;
    std::uint64_t cap;
    std::uint64_t kept;  // of a file of 20 units
    std::uint64_t chunk;
  };
  // A resume needs a size that divides what is kept. The smaller of offer and cap is 4 units: it
  // divides 8, for 6 it drops to 3, and for 7 neither 4, 3 nor 2 divides, which leaves 1.
  const Case cases[] = {
      {"no offer", std::nullopt, 4 * kUnit, 0, kUnit},
      {"the cap", 7 * kUnit, 4 * kUnit, 0, 4 * kUnit},
      {"the offer", 2 * kUnit, 4 * kUnit, 0, 2 * kUnit},
      {"an offer between units", 2 * kUnit + 5, 4 * kUnit, 0, 2 * kUnit},
      {"an offer below a unit", 1000, 4 * kUnit, 0, kUnit},
      {"a cap below a unit", 7 * kUnit, 1000, 0, kUnit},
      {"kept 8 units", 7 * kUnit, 4 * kUnit, 8 * kUnit, 4 * kUnit},
      {"kept 6 units", 7 * kUnit, 4 * kUnit, 6 * kUnit, 3 * kUnit},
      {"kept 7 units", 7 * kUnit, 4 * kUnit, 7 * kUnit, kUnit},
      {"kept the whole file", 7 * kUnit, 4 * kUnit, 20 * kUnit, 4 * kUnit},
      {"kept part of a unit: the whole file again", 7 * kUnit, 4 * kUnit, kUnit + 1, 4 * kUnit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferOffer offer{"id", 8, c.kept, 20 * kUnit, c.kept > 0 ? std::string(64, 'a') : ""};
    offer.maxChunk = c.offered;
    EXPECT_EQ(AgreedChunkSize(offer, c.cap), c.chunk);
  }
}
