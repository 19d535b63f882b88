/*
 * Checks that the _sjis literal turns UTF-8 source text into Shift_JIS bytes and yields a
 * reference to one lasting string per literal. The first test compares bytes; the second lets
 * eight threads ask for the same literal through Waiting and compares the addresses they got.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SjisLiteral.h"

namespace {

const std::string& Waiting() { return "しばらくお待ちください。"_sjis; }

TEST(SjisLiteral, GivesTheProgramsShiftJisOfTheUtf8Literal) {
  struct Case {
    const std::string& text;
    std::string sjis;
  };
  const Case cases[] = {
      {"ascii %s 100%%"_sjis, "ascii %s 100%%"},
      {"のダウンロード終了"_sjis,
       "\x82\xCC\x83\x5F\x83\x45\x83\x93\x83\x8D\x81\x5B\x83\x68\x8F\x49\x97\xB9"},
      // Half-width katakana are single bytes; a full-width space is not a blank.
      {"ﾌｧｲﾙ"_sjis, "\xCC\xA7\xB2\xD9"},
      {"　残り"_sjis, "\x81\x40\x8E\x63\x82\xE8"},
      // The characters where code pages disagree: the CP932 forms.
      {"～①"_sjis, "\x81\x60\x87\x40"},
      {"（%s）。\n"_sjis, "\x81\x69%s\x81\x6A\x81\x42\n"},
      {""_sjis, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sjis);
    EXPECT_EQ(c.text, c.sjis);
  }
}

TEST(SjisLiteral, ConvertsOnceAndKeepsTheTextForEveryThread) {
  std::vector<const std::string*> seen(8);
  {
    // The inner scope joins the jthreads in their destructors, so each slot of seen is written
    // before the loop below reads it.
    std::vector<std::jthread> threads;
    for (const std::string*& text : seen) {
      threads.emplace_back([&text] { text = &Waiting(); });
    }
  }
  for (const std::string* text : seen) EXPECT_EQ(text, &Waiting());
  EXPECT_EQ(Waiting(),
            "\x82\xB5\x82\xCE\x82\xE7\x82\xAD\x82\xA8\x91\xD2\x82\xBF\x82\xAD\x82\xBE\x82\xB3"
            "\x82\xA2\x81\x42");
}

}  // namespace
