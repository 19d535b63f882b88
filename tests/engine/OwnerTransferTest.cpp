#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "EngineParties.h"
#include "ExchangeKind.h"
#include "OwnerTransfer.h"
#include "RetransmitTimer.h"
#include "Sha256.h"

namespace {

std::string HashOf(const std::string& bytes) {
  Sha256 hash;
  hash.Add(bytes);
  return hash.HexDigest();
}

using Phase = OwnerTransfer::Phase;

// An offer of a whole file.
TransferOffer Offer(const std::string& id, std::uint32_t window) { return {id, window, 0, 0, ""}; }

// The asker and its mailbox, played: every chunk and end mark the transfer
// sends is recorded with the phase and the time it went out, and answered as
// the test says.
class PlayedAsker : public OwnerMail {
 public:
  explicit PlayedAsker(FakeClock& clock) : clock_(&clock) {}

  struct SentChunk {
    ChunkPlace place;
    std::string bytes;
    std::uint32_t at;
    Phase phase;
  };
  struct SentEnd {
    std::optional<TransferEnd> end;
    Phase phase;
  };

  const OwnerTransfer* transfer = nullptr;
  bool acknowledgesChunks = true;
  bool acknowledgesEnd = true;
  // Called after each group of chunks is recorded.
  std::function<void(const std::vector<OwnerChunk>&)> onChunks;
  // Looks at the mailbox that fail before one reaches it.
  int unreachableLooks = 0;
  // How long after its send a chunk's acknowledgement comes; 0: at once.
  std::uint32_t acknowledgementDelay = 0;
  // Chunks whose first send is never acknowledged.
  std::set<std::uint64_t> firstSendLost;

  std::vector<SentChunk> chunks;
  std::vector<std::size_t> groups;
  // The chunks sent and not yet acknowledged, after each group.
  std::vector<std::size_t> inFlight;
  std::vector<SentEnd> ends;
  OwnerReplies waiting;
  int retryWaits = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shownSent;  // bytes, of the size

  bool SendChunks(const std::vector<OwnerChunk>& sent) override {
    groups.push_back(sent.size());
    for (const OwnerChunk& chunk : sent) {
      const std::uint64_t index = chunk.place.index;
      chunks.push_back({chunk.place, chunk.bytes, clock_->TickCount(), transfer->CurrentPhase()});
      unacknowledged_.insert(index);
      if (!acknowledgesChunks || firstSendLost.erase(index) > 0) continue;
      if (acknowledgementDelay == 0) {
        waiting.acknowledged.push_back(index);
      } else {
        delayed_.push_back({clock_->TickCount() + acknowledgementDelay, index});
      }
    }
    inFlight.push_back(unacknowledged_.size());
    if (onChunks) onChunks(sent);
    return true;
  }
  bool SendEndMark(const std::optional<TransferEnd>& end) override {
    ends.push_back({end, transfer->CurrentPhase()});
    if (acknowledgesEnd) waiting.acknowledged.push_back(std::nullopt);
    return true;
  }
  std::optional<OwnerReplies> TakeReplies() override {
    if (unreachableLooks > 0) {
      --unreachableLooks;
      return std::nullopt;
    }
    std::erase_if(delayed_, [&](const Delayed& ack) {
      if (clock_->TickCount() < ack.due) return false;
      waiting.acknowledged.push_back(ack.index);
      return true;
    });
    for (const std::optional<std::uint64_t>& index : waiting.acknowledged) {
      if (index) unacknowledged_.erase(*index);
    }
    return std::exchange(waiting, {});
  }
  bool WaitToRetry() override {
    ++retryWaits;
    clock_->Advance(1000);
    return true;
  }
  void ShowSent(std::uint64_t sent, std::uint64_t size) override {
    shownSent.emplace_back(sent, size);
  }

  std::string BytesSent() const {
    std::string bytes;
    for (const SentChunk& chunk : chunks) bytes += chunk.bytes;
    return bytes;
  }

 private:
  struct Delayed {
    std::uint32_t due;
    std::uint64_t index;
  };
  FakeClock* clock_;
  std::vector<Delayed> delayed_;
  std::set<std::uint64_t> unacknowledged_;
};

class OwnerTransferTest : public ::testing::Test {
 protected:
  TempFolder folder;
  FakeClock clock;
  MessageBoxRecorder boxes;
  PlayedAsker asker{clock};
  std::stop_source stop;
  // The engine's.
  OwnerTransfer::Limits limits{.window = 32,
                               .bytesInFlight = 12 * 1024 * 1024,
                               .firstWindow = 4,
                               .parallelSends = 4,
                               .sendBytes = 6 * 1024 * 1024,
                               .endMarkSends = 3,
                               .firstPause = 10,
                               .longestPause = 100,
                               .acknowledgementLimit = 10 * 60 * 1000};
  // Of the latest run.
  bool changed = false;
  std::uint64_t start = 0;

  std::string FilePath() const { return folder.Text() + "/served.bin"; }
  // For the next case of a table.
  void NewAsker() {
    asker = PlayedAsker(clock);
    stop = std::stop_source();
  }
  Phase Run(const TransferOffer& offer) {
    OwnerTransfer transfer(offer, limits, asker, clock, stop.get_token());
    asker.transfer = &transfer;
    Phase phase = transfer.Run(FilePath());
    changed = transfer.FileChanged();
    start = transfer.Start();
    return phase;
  }
};

}  // namespace

TEST_F(OwnerTransferTest, ChunksGoOutInTheirPlacesWhileSendingThenTheEndMarkWhileEnding) {
  const std::string bytes = RandomBytes(5 * kChunkSize + 9, 1);
  WriteFileBytes(FilePath(), bytes);
  limits.parallelSends = 2;

  EXPECT_EQ(Run(Offer("t1", 3)), Phase::Ended);

  ASSERT_EQ(asker.chunks.size(), 6u);
  for (std::size_t i = 0; i < asker.chunks.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t length = i < 5 ? kChunkSize : 9;
    EXPECT_EQ(asker.chunks[i].place,
              (ChunkPlace{"t1", i, i * kChunkSize, length, bytes.size(), 0}));
    EXPECT_EQ(asker.chunks[i].phase, Phase::Sending);
  }
  EXPECT_TRUE(asker.BytesSent() == bytes);
  ASSERT_EQ(asker.ends.size(), 1u) << "acknowledged at once";
  EXPECT_EQ(asker.ends[0].end, (TransferEnd{"t1", bytes.size(), HashOf(bytes)}));
  EXPECT_EQ(asker.ends[0].phase, Phase::Ending);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(boxes.Texts().empty());
}

// The window fills in groups of the parallel sends; nothing more goes until an
// acknowledgement or the timeout, and then the overdue chunks go again.
TEST_F(OwnerTransferTest, TheWindowWaitsForAcknowledgementsAndOverdueChunksGoAgain) {
  WriteFileBytes(FilePath(), RandomBytes(6 * kChunkSize, 2));
  limits.parallelSends = 2;
  asker.acknowledgesChunks = false;
  asker.onChunks = [&](const std::vector<OwnerChunk>&) {
    if (asker.chunks.size() != 6) return;
    // The window went twice; from now on the asker answers.
    asker.acknowledgesChunks = true;
    for (std::uint64_t index : {0u, 1u, 2u}) asker.waiting.acknowledged.push_back(index);
  };

  EXPECT_EQ(Run(Offer("t2", 3)), Phase::Ended);

  ASSERT_GE(asker.chunks.size(), 9u);
  EXPECT_EQ(std::vector<std::size_t>(asker.groups.begin(), asker.groups.begin() + 4),
            (std::vector<std::size_t>{2, 1, 2, 1}));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(asker.chunks[i].place.index, i % 3);
  EXPECT_GE(asker.chunks[3].at - asker.chunks[0].at, RetransmitTimer::kInitial);
  EXPECT_LT(asker.chunks[3].at - asker.chunks[0].at, RetransmitTimer::kInitial + 200);
  std::vector<std::uint64_t> later;
  for (std::size_t i = 6; i < asker.chunks.size(); ++i)
    later.push_back(asker.chunks[i].place.index);
  EXPECT_EQ(later, (std::vector<std::uint64_t>{3, 4, 5}));
}

// Round trips that stay flat let the window grow from its first size, but
// never past the asker's offer, the owner's most chunks or its most bytes.
TEST_F(OwnerTransferTest, TheWindowGrowsOnFlatRoundTripsUpToItsBound) {
  WriteFileBytes(FilePath(), RandomBytes(16 * kChunkSize + 1, 7));
  struct Case {
    const char* what;
    std::uint32_t offer;
    std::uint32_t window;
    std::uint64_t bytesInFlight;
    std::size_t bound;
  };
  const Case cases[] = {
      {"the asker's offer", 7, 32, 12 * 1024 * 1024, 7},
      {"the owner's chunks", 32, 6, 12 * 1024 * 1024, 6},
      {"the owner's bytes", 32, 32, 5 * kChunkSize + 1, 5},
      {"below the first window", 2, 32, 12 * 1024 * 1024, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewAsker();
    asker.acknowledgementDelay = 500;
    limits.parallelSends = 32;  // each window in one group
    limits.window = c.window;
    limits.bytesInFlight = c.bytesInFlight;

    EXPECT_EQ(Run(Offer("g", c.offer)), Phase::Ended);

    ASSERT_EQ(asker.chunks.size(), 17u);
    ASSERT_FALSE(asker.inFlight.empty());
    EXPECT_EQ(asker.inFlight.front(), std::min<std::size_t>(c.bound, 4));
    EXPECT_EQ(*std::ranges::max_element(asker.inFlight), c.bound);
  }
}

// Chunks sent again halve the window: fewer fresh ones go after them than before.
TEST_F(OwnerTransferTest, ChunksSentAgainShrinkTheWindow) {
  WriteFileBytes(FilePath(), RandomBytes(17 * kChunkSize, 8));
  asker.acknowledgementDelay = 500;
  // The whole second round trip's acknowledgements are lost.
  asker.firstSendLost = {4, 5, 6, 7, 8, 9, 10, 11};

  EXPECT_EQ(Run(Offer("s", 8)), Phase::Ended);

  ASSERT_GE(asker.chunks.size(), 25u);
  auto sentWith = [&](std::size_t at) {
    return std::ranges::count_if(asker.chunks, [&](const PlayedAsker::SentChunk& chunk) {
      return chunk.at == asker.chunks[at].at;
    });
  };
  EXPECT_EQ(asker.chunks[4].place.index, 4u);
  EXPECT_EQ(sentWith(4), 8) << "grown from 4 to 8 by the first round trip";
  EXPECT_EQ(asker.chunks[12].place.index, 4u) << "sent again";
  EXPECT_EQ(asker.chunks[20].place.index, 12u);
  EXPECT_EQ(sentWith(20), 4) << "halved";
}

// Each send holds its chunk and the mail's text: the bytes sent at the same
// time stay within their bound, whatever the chunk size agreed.
TEST_F(OwnerTransferTest, ChunksSentAtTheSameTimeStayWithinTheBytesBound) {
  WriteFileBytes(FilePath(), RandomBytes(8 * kChunkSize, 9));
  struct Case {
    const char* what;
    std::uint64_t chunk;
    std::uint64_t sendBytes;
    std::size_t together;
  };
  const Case cases[] = {
      {"the parallel sends", kChunkSize, 6 * kChunkSize, 4},
      {"two chunks' bytes", kChunkSize, 3 * kChunkSize - 1, 2},
      {"below one chunk", kChunkSize, kChunkSize - 1, 1},
      {"larger chunks", 2 * kChunkSize, 6 * kChunkSize, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewAsker();
    limits.chunkCap = c.chunk;
    limits.sendBytes = c.sendBytes;
    TransferOffer offer = Offer("p", 8);
    offer.maxChunk = c.chunk;

    EXPECT_EQ(Run(offer), Phase::Ended);

    ASSERT_FALSE(asker.groups.empty());
    EXPECT_EQ(asker.chunks.front().place.chunk, c.chunk);
    EXPECT_EQ(*std::ranges::max_element(asker.groups), c.together);
  }
}

TEST_F(OwnerTransferTest, TheRestIsSentOnlyWhenTheAskersStartIsThisFilesStart) {
  const std::string bytes = RandomBytes(4 * kChunkSize + 7, 3);
  WriteFileBytes(FilePath(), bytes);
  const std::uint64_t two = 2 * kChunkSize;
  const std::string kept = HashOf(bytes.substr(0, two));
  struct Case {
    const char* what;
    TransferOffer offer;
    std::uint64_t start;
  };
  const Case cases[] = {
      {"two whole chunks kept", {"r", 8, two, bytes.size(), kept}, two},
      {"the whole file kept", {"r", 8, bytes.size(), bytes.size(), HashOf(bytes)}, bytes.size()},
      {"other first bytes", {"r", 8, two, bytes.size(), HashOf("other")}, 0},
      {"another size", {"r", 8, two, bytes.size() + 1, kept}, 0},
      {"not at a chunk's end",
       {"r", 8, two - 1, bytes.size(), HashOf(bytes.substr(0, two - 1))},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewAsker();
    EXPECT_EQ(Run(c.offer), Phase::Ended);
    EXPECT_EQ(start, c.start);
    ASSERT_EQ(asker.chunks.size(), 5 - (c.start + kChunkSize - 1) / kChunkSize);
    for (const auto& chunk : asker.chunks) EXPECT_EQ(chunk.place.start, c.start);
    EXPECT_TRUE(asker.BytesSent() == bytes.substr(c.start));
    ASSERT_EQ(asker.ends.size(), 1u);
    EXPECT_EQ(asker.ends[0].end, (TransferEnd{"r", bytes.size(), HashOf(bytes)}));
    EXPECT_FALSE(changed);
  }
}

// What the owner shows of a serve: the bytes acknowledged, counted from the
// start the asker kept; an acknowledgement that comes twice counts once.
TEST_F(OwnerTransferTest, TheBytesShownSentAreTheAcknowledgedOnesFromTheKeptStart) {
  const std::string bytes = RandomBytes(4 * kChunkSize + 7, 3);
  WriteFileBytes(FilePath(), bytes);
  const std::uint64_t two = 2 * kChunkSize;
  asker.onChunks = [&](const std::vector<OwnerChunk>& sent) {
    asker.waiting.acknowledged.push_back(sent.front().place.index);
  };
  EXPECT_EQ(Run({"r", 1, two, bytes.size(), HashOf(bytes.substr(0, two))}), Phase::Ended);
  using Shown = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const std::uint64_t size = bytes.size();
  EXPECT_EQ(asker.shownSent,
            (Shown{{two, size}, {3 * kChunkSize, size}, {4 * kChunkSize, size}, {size, size}}));
}

// The bytes the asker would join are not the file that was hashed: the end
// mark still gives the hashed size and SHA-256, which they do not match. A
// size or time of change that differs ends the sending before the next chunk;
// a change that keeps both is found at the end.
TEST_F(OwnerTransferTest, AFileThatChangesWhileSentEndsWithTheHashedFilesEndMark) {
  const std::string bytes = RandomBytes(3 * kChunkSize + 5, 4);
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::string replacement;
    std::filesystem::file_time_type::duration moved;  // the time of change
    std::size_t chunksSent;
  };
  std::string altered = bytes;
  altered[2 * kChunkSize] = static_cast<char>(altered[2 * kChunkSize] ^ 1);
  const Case cases[] = {{"altered, its time kept", altered, 0s, 4},
                        {"altered", altered, 1s, 1},
                        {"cut short, its time kept", bytes.substr(0, kChunkSize), 0s, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(FilePath(), bytes);
    const auto hashedAt = std::filesystem::last_write_time(FilePath());
    NewAsker();
    asker.onChunks = [&](const std::vector<OwnerChunk>& sent) {
      if (sent[0].place.index != 0) return;
      WriteFileBytes(FilePath(), c.replacement);
      std::filesystem::last_write_time(FilePath(), hashedAt + c.moved);
    };

    EXPECT_EQ(Run(Offer("c", 1)), Phase::Ended);

    EXPECT_EQ(asker.chunks.size(), c.chunksSent);
    ASSERT_EQ(asker.ends.size(), 1u);
    EXPECT_EQ(asker.ends[0].end, (TransferEnd{"c", bytes.size(), HashOf(bytes)}));
    EXPECT_TRUE(changed);
  }
}

TEST_F(OwnerTransferTest, AFileThatCannotBeOpenedGetsThePlainEndMarkAlone) {
  EXPECT_EQ(Run(Offer("m", 8)), Phase::Unreadable);
  EXPECT_TRUE(asker.chunks.empty());
  ASSERT_EQ(asker.ends.size(), 1u);
  EXPECT_EQ(asker.ends[0].end, std::nullopt);
  EXPECT_EQ(asker.ends[0].phase, Phase::Hashing);
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0].rfind("Couldn't open file: " + FilePath(), 0), 0u);
}

TEST_F(OwnerTransferTest, ItEndsWhenTheRequesterAsksAgainOrGivesUpOrNothingComesOrItIsStopped) {
  WriteFileBytes(FilePath(), RandomBytes(3 * kChunkSize, 5));
  limits.acknowledgementLimit = 5000;
  struct Case {
    const char* what;
    std::function<void()> setUp;
    Phase phase;
    std::size_t chunks;
  };
  const Case cases[] = {
      {"asked again",
       [&] {
         asker.onChunks = [&](const std::vector<OwnerChunk>&) { asker.waiting.askedAgain = true; };
       },
       Phase::Superseded, 1},
      {"told that the requester gave up",
       [&] {
         asker.onChunks = [&](const std::vector<OwnerChunk>&) { asker.waiting.cancelled = true; };
       },
       Phase::Cancelled, 1},
      {"no acknowledgement", [&] { asker.acknowledgesChunks = false; }, Phase::Abandoned, 1},
      {"stopped while the file is hashed", [&] { stop.request_stop(); }, Phase::Abandoned, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewAsker();
    c.setUp();
    const std::uint32_t began = clock.TickCount();

    EXPECT_EQ(Run(Offer("e", 1)), c.phase);

    EXPECT_EQ(asker.chunks.size(), c.chunks);
    EXPECT_TRUE(asker.ends.empty());
    EXPECT_LT(clock.TickCount() - began, 5200u);
  }
}

// An outage is waited out by the retry wait every loop uses, not by pauses of its own.
TEST_F(OwnerTransferTest, AMailboxOutOfReachIsWaitedForThroughTheRetryWait) {
  WriteFileBytes(FilePath(), RandomBytes(kChunkSize + 1, 6));
  asker.unreachableLooks = 3;
  EXPECT_EQ(Run(Offer("o", 8)), Phase::Ended);
  EXPECT_EQ(asker.retryWaits, 3);
  EXPECT_EQ(asker.chunks.size(), 2u) << "nothing overdue within three retry waits";
  EXPECT_EQ(asker.ends.size(), 1u);
}
