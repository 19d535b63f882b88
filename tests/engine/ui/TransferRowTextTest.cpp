#include <gtest/gtest.h>

#include "CodePage.h"
#include "TransferRowText.h"

namespace {

TEST(TransferRowTextTest, EachStateOnOneLine) {
  using State = QueuedDownload::State;
  auto download = [](State state, bool progressSeen) {
    QueuedDownload item;
    item.state = state;
    item.progressSeen = progressSeen;
    item.progress = {.received = 500, .expected = 1000};
    item.startTick = 1000;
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
      {download(State::Complete, true), "完了"},
      {download(State::Cancelled, true), "キャンセルしました"},
      {download(State::Failed, true), "失敗しました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(TransferStateText(c.download, 3000), Utf8ToSjis(c.shown));
  }
  EXPECT_EQ(ServingStateText(), Utf8ToSjis("送信中"));
}

}  // namespace
