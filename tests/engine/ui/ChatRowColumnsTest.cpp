/*
 * Checks the functions that turn a history line into the texts of its time, sender and state
 * columns, without any window. Each test runs a table of inputs against the expected text; senders
 * and states come back in Shift-JIS and are converted to UTF-8 before the comparison.
 */
#include <gtest/gtest.h>

#include "ChatRowColumns.h"
#include "CodePage.h"
#include "LocalTimeZone.h"

namespace {

// 2026-12-24 15:00:00 UTC, the start of 2026-12-25 in Japan.
constexpr std::int64_t kChristmasInTokyo = 1798124400000;
constexpr std::int64_t kMinute = 60'000;

TEST(ChatRowColumnsTest, TheTimeIsLocalAndTheDateOnlyBeforeToday) {
  const LocalTimeZone tokyo("Asia/Tokyo");
  struct Case {
    std::int64_t time;
    std::int64_t now;
    const char* shown;
  };
  // In the third case the line is from 14:50 UTC and now is 15:30 UTC, which is 23:50 and then
  // 00:30 the next day in Japan, so the date is shown. The second case is the first minute of
  // today and still goes without one.
  const Case cases[] = {
      {kChristmasInTokyo + 18 * 60 * kMinute + 4 * kMinute, kChristmasInTokyo + 20 * 60 * kMinute,
       "18:04"},
      {kChristmasInTokyo, kChristmasInTokyo + 23 * 60 * kMinute, "00:00"},
      // The same day in UTC, the day before in Japan.
      {kChristmasInTokyo - 10 * kMinute, kChristmasInTokyo + 30 * kMinute, "2026-12-24 23:50"},
      {kChristmasInTokyo - 365LL * 24 * 60 * kMinute, kChristmasInTokyo, "2025-12-25 00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineTimeText(c.time, c.now), c.shown) << c.shown;
  }
}

TEST(ChatRowColumnsTest, TheSenderIsTheOwnWordTheNameInTheBookOrTheAddress) {
  // Carol's entry has an empty name, so her address must be shown instead of a blank; Dave has no
  // entry at all.
  const std::vector<AddressEntry> book = {{"Bob", "bob@example.com"}, {"", "carol@example.com"}};
  struct Case {
    const char* sender;
    const char* shown;
  };
  const Case cases[] = {
      {"alice@example.com", "自分"},
      {"Alice@Example.com", "自分"},
      {"bob@example.com", "Bob"},
      {"BOB@example.com", "Bob"},
      {"carol@example.com", "carol@example.com"},
      {"dave@example.com", "dave@example.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SjisToUtf8(SenderText(c.sender, "alice@example.com", book)), c.shown) << c.sender;
  }
}

TEST(ChatRowColumnsTest, EachDeliveryStateHasItsWordsAndEventRowsNone) {
  struct Case {
    LineState state;
    const char* shown;
  };
  const Case cases[] = {
      {LineState::Sending, "送信中"}, {LineState::Sent, "送信済み"},
      {LineState::Failed, "未送信"},  {LineState::Unknown, "送信不明"},
      {LineState::Received, "受信"},  {LineState::Dropped, "破棄"},
  };
  HistoryLine line;
  for (const Case& c : cases) {
    line.state = c.state;
    EXPECT_EQ(SjisToUtf8(LineStateText(line)), c.shown) << c.shown;
  }
  // Received has a word of its own in the table above, so the empty text can come only from the
  // line being an event.
  line.state = LineState::Received;
  line.kind = LineKind::Event;
  EXPECT_EQ(LineStateText(line), "");
}

}  // namespace
