/*
 * Checks that control characters and bytes that are not valid UTF-8 come out as visible escapes,
 * while readable text, Japanese and emoji included, stays as it is. The tests cover a single text,
 * a box text that keeps its line breaks, and the path by which a box without a presenter reaches
 * standard error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "MessageBoxService.h"
#include "TerminalText.h"

namespace {

TEST(TerminalTextTest, ControlsAndBrokenBytesAreEscapedAndTextStays) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "hello, world", "hello, world"},
      {"Japanese", "日本語です　全角", "日本語です　全角"},
      {"four-byte character", "memo\xF0\x9F\x93\x8E", "memo\xF0\x9F\x93\x8E"},
      {"line breaks, tab, backslash", "a\r\nb\tc\\d", "a\\r\\nb\\tc\\\\d"},
      {"title change", "\x1B]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"clear and colour", "\x1B[2J\x1B[31mred", "\\x1b[2J\\x1b[31mred"},
      {"NUL, backspace, DEL", std::string("a\0b\bc\x7F", 6), "a\\x00b\\x08c\\x7f"},
      {"C1 CSI and OSC",
       "\xC2\x9B"
       "31m\xC2\x9D"
       "0;x",
       "\\u009b31m\\u009d0;x"},
      {"the last C1 and the first after it", "\xC2\x9F\xC2\xA0", "\\u009f\xC2\xA0"},
      {"raw 8-bit CSI",
       "\x9B"
       "31m",
       "\\x9b31m"},
      {"a cut sequence", "ab\xE6\x97", "ab\\xe6\\x97"},
      {"an overlong ESC", "\xC0\x9B", "\\xc0\\x9b"},
      {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeForTerminal(c.text), c.shown);
  }
}

TEST(TerminalTextTest, ABoxKeepsItsLinesAndEscapesWithinThem) {
  // CRLF and LF both come out as one LF, but a CR on its own is escaped, since it would move the
  // cursor back over the line already written.
  EXPECT_EQ(EscapeLinesForTerminal("one\r\ntwo\nthree\rfour\x1B[2J\n"),
            "one\ntwo\nthree\\rfour\\x1b[2J\n");
  EXPECT_EQ(EscapeLinesForTerminal(""), "");
}

// Without a window the boxes go to standard error, which may be the terminal.
TEST(TerminalTextTest, ABoxOnStandardErrorIsEscaped) {
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  // Flushing before the switch keeps earlier output out of the temporary file, and flushing again
  // before standard error is restored makes sure the box's text lands in it.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  dup2(fileno(captured), STDERR_FILENO);
  SetMessageBoxPresenter({});
  const int answer = PresentMessageBox(kMessageBoxOk, "reply:\r\n\x1B]0;owned\x07");
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(answer, kIdOk);
  std::rewind(captured);
  std::string written(256, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), captured));
  std::fclose(captured);
  EXPECT_EQ(written, "reply:\n\\x1b]0;owned\\x07\n");
}

}  // namespace
