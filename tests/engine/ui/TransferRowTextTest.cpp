/*
 * Checks the one-line state texts for the rows of queued downloads and of files served to a peer.
 * Downloads are built directly in each state and rendered at a fixed tick. Servings go through a
 * sequence of notices that add, update and remove entries of one list, which is rendered between
 * the steps.
 */
#include <gtest/gtest.h>

#include "CodePage.h"
#include "SjisLiteral.h"
#include "TransferRowText.h"

namespace {

TEST(TransferRowTextTest, EachStateOnOneLine) {
  using State = QueuedDownload::State;
  // Every item starts at tick 1000 and is rendered at 3000, which gives the two seconds behind the
  // rates below.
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
  // A running download without progress seen shows only that it was requested, though its counts
  // are filled in. The finished states ignore the counts too.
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
}

// The serve's notices come from the engine's thread in order: the start, the
// counts of acknowledged bytes, the end.
TEST(TransferRowTextTest, AServeShowsTheBytesTheRequesterHasWithTheRateOfThisRun) {
  // Each notice changes this list, so the steps below depend on their order.
  std::vector<ShownServing> servings;
  auto notice = [](const char* name, std::uint64_t sent, std::optional<std::uint64_t> size) {
    ServingNotice shown;
    shown.requester = "bob";
    shown.name = name;
    shown.sent = sent;
    shown.size = size;
    return shown;
  };
  // Renders the whole list, so a row too many or out of order fails the comparison as well.
  auto states = [&](std::uint32_t now) {
    std::vector<std::string> shown;
    for (const ShownServing& serving : servings) {
      shown.push_back(SjisToUtf8(serving.notice.name + " " + ServingStateText(serving, now)));
    }
    return shown;
  };
  // Without a size the text can give neither counts nor a share.
  ShowServingNotice(servings, notice("a", 0, std::nullopt), 1000);
  EXPECT_EQ(states(1000), std::vector<std::string>{"a 送信中"});
  // Resumed from 300 bytes the requester kept.
  ShowServingNotice(servings, notice("a", 300, 1000), 2000);
  // A notice with another name gets a row of its own after the first.
  ShowServingNotice(servings, notice("b", 0, 10), 2000);
  EXPECT_EQ(states(2000), (std::vector<std::string>{"a 送信 300 / 1,000 バイト (30%)",
                                                    "b 送信 0 / 10 バイト (0%)"}));
  ShowServingNotice(servings, notice("a", 500, 1000), 3000);
  // The run counts from the first notice with a size, 300 bytes at tick 2000: 200 bytes in two
  // seconds make 100 B/s, and the remaining 500 take five seconds.
  EXPECT_EQ(states(4000)[0], "a 送信 500 / 1,000 バイト (50%)　速度 100 B/秒　残り 約 5 秒");
  ServingNotice ended = notice("a", 500, 1000);
  ended.ended = true;
  ShowServingNotice(servings, ended, 5000);
  // An end without a cancel removes the row, even with 500 of 1,000 bytes sent.
  EXPECT_EQ(states(5000), std::vector<std::string>{"b 送信 0 / 10 バイト (0%)"});
  ServingNotice cancelled = notice("b", 0, 10);
  // A cancelled serving has ended too, but its row stays to tell of the cancel.
  cancelled.ended = cancelled.cancelled = true;
  ShowServingNotice(servings, cancelled, 6000);
  EXPECT_EQ(states(6000), std::vector<std::string>{"b 相手がキャンセルしました"});
}

}  // namespace
