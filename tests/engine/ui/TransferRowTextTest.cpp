#include <gtest/gtest.h>

#include "CodePage.h"
#include "SjisLiteral.h"
#include "TransferRowText.h"

namespace {

TEST(TransferRowTextTest, EachStateOnOneLine) {
  using State = QueuedDownload::State;
  auto download = [](State state, bool progressSeen, std::uint64_t kept = 0, bool silent = false) {
    QueuedDownload item;
    item.state = state;
    item.progressSeen = progressSeen;
    item.progress = {.received = 500, .expected = 1000, .peerSilent = silent};
    item.startTick = 1000;
    item.receivedAtStart = kept;
    return item;
  };
  struct Case {
    QueuedDownload download;
    const char* shown;
  };
  const Case cases[] = {
      {download(State::Waiting, false), "待機中"},
      {download(State::Running, false), "要求中"},
      // 500 bytes in two seconds: 250 B a second, two seconds left.
      {download(State::Running, true),
       "受信 500 / 1,000 バイト (50%)　速度 250 B/秒　残り 約 2 秒"},
      // Resumed with 300 kept: 200 B of this run in two seconds, five seconds left.
      {download(State::Running, true, 300),
       "受信 500 / 1,000 バイト (50%)　速度 100 B/秒　残り 約 5 秒"},
      {download(State::Running, true, 0, true),
       "受信 500 / 1,000 バイト (50%)　相手から応答がありません。続きを改めて要求しています。"},
      {download(State::Complete, true), "完了"},
      {download(State::Cancelled, true), "キャンセルしました"},
      {download(State::Failed, true), "失敗しました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(TransferStateText(c.download, 3000), Utf8ToSjis(c.shown));
  }
  EXPECT_EQ(ServingStateText(), "送信中"_sjis);
}

}  // namespace
