/*
 * Checks the text and the permille value that a transfer's progress is shown with, for both
 * directions. A table gives each case its byte counts, elapsed time and the bytes kept from an
 * earlier run, and the expected text is compared in UTF-8.
 */
#include <gtest/gtest.h>

#include "CodePage.h"
#include "TransferProgressText.h"

namespace {

using std::chrono::milliseconds;

TEST(TransferProgressTextTest, BytesOfTheListedSizeThenRateAndTimeLeftOrThatThePeerIsSilent) {
  struct Case {
    const char* name;
    DownloadProgress progress;
    milliseconds sinceStart;
    const char* text;
    // Empty when no size is listed, since there is no whole to take a share of.
    std::optional<int> permille;
    std::uint64_t atStart = 0;  // kept from an earlier run
  };
  // In the first chunk's case 786,432 bytes in 3 s make 262,144 B/s, or 256.0 KB/s; the 15,990,784
  // bytes left take 61 s. Its share of 46.875 permille is cut to 46 and shown as 4%. An empty file
  // counts as complete, and a complete one shows no time left. In the resumed case only the
  // 786,432 new bytes make the rate, and 27.5 s left round up to 28.
  const Case cases[] = {
      {"nothing yet", {0, 16777216}, milliseconds(0), "受信 0 / 16,777,216 バイト (0%)", 0},
      {"first chunk",
       {786432, 16777216},
       milliseconds(3000),
       "受信 786,432 / 16,777,216 バイト (4%)\n速度 256.0 KB/秒　残り 約 1 分 1 秒",
       46},
      {"slow and large",
       {1000, 100000000},
       milliseconds(2000),
       "受信 1,000 / 100,000,000 バイト (0%)\n速度 500 B/秒　残り 約 55 時間 33 分",
       0},
      {"seconds left round up",
       {3 * 1048576, 3 * 1048576 + 1},
       milliseconds(1000),
       "受信 3,145,728 / 3,145,729 バイト (99%)\n速度 3.0 MB/秒　残り 約 1 秒",
       999},
      {"complete",
       {1000, 1000},
       milliseconds(500),
       "受信 1,000 / 1,000 バイト (100%)\n速度 2.0 KB/秒",
       1000},
      {"empty file", {0, 0}, milliseconds(500), "受信 0 / 0 バイト (100%)", 1000},
      {"no listed size",
       {5000, std::nullopt},
       milliseconds(1000),
       "受信 5,000 バイト\n速度 4.9 KB/秒",
       std::nullopt},
      {"the peer silent",
       {786432, 16777216, true},
       milliseconds(3000),
       "受信 786,432 / 16,777,216 バイト "
       "(4%)\n相手から応答がありません。続きを改めて要求しています。",
       46},
      // A resume once counted the kept bytes as if they had come in this run.
      {"resumed, nothing new yet",
       {8000000, 16000000},
       milliseconds(2000),
       "受信 8,000,000 / 16,000,000 バイト (50%)",
       500,
       8000000},
      {"resumed, the first chunk of this run",
       {8000000 + 786432, 16000000},
       milliseconds(3000),
       "受信 8,786,432 / 16,000,000 バイト (54%)\n速度 256.0 KB/秒　残り 約 28 秒",
       549,
       8000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function returns Shift_JIS, while the expected literals are UTF-8.
    EXPECT_EQ(SjisToUtf8(TransferProgressText(TransferDirection::Receiving, c.progress,
                                              c.sinceStart, c.atStart)),
              c.text);
    // The permille value takes neither time nor kept bytes: a resumed download starts at its full
    // share, such as 500 for half.
    EXPECT_EQ(DownloadPermille(c.progress), c.permille);
  }
}

// The figures match those of the receiving cases, so the leading word is all that may differ.
TEST(TransferProgressTextTest, ASendTellsOfTheBytesSent) {
  EXPECT_EQ(SjisToUtf8(TransferProgressText(TransferDirection::Sending, {786432, 16777216},
                                            milliseconds(3000), 0)),
            "送信 786,432 / 16,777,216 バイト (4%)\n速度 256.0 KB/秒　残り 約 1 分 1 秒");
  EXPECT_EQ(SjisToUtf8(TransferProgressText(TransferDirection::Sending, {5000, std::nullopt},
                                            milliseconds(1000), 0)),
            "送信 5,000 バイト\n速度 4.9 KB/秒");
}

}  // namespace
