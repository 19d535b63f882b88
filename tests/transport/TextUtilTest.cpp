/*
 * Checks the text helpers against Shift_JIS text, where the second byte of a character may equal
 * an ASCII delimiter. Searching at a delimiter's halves and splitting run from case tables: a loop
 * feeds a case to the helper, and SCOPED_TRACE adds its text to a failure. The other tests call
 * their helpers directly. No state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include "TextUtil.h"

namespace {

// 表 is 0x95 0x5C in Shift_JIS: its trail byte is a backslash.
const std::string kHyou = "\x95\x5C";

struct FindCase {
  std::string text;
  std::string delimiter;
  std::string left;
  std::string right;
};

// Without a match both halves are empty: "abc" cut at "x" does not give "abc" back. The bytes A0
// 82 do occur in 82 A0 82 A2, but they start inside a character and must not match.
TEST(GetLeftRight, CutAtTheFirstRealOccurrence) {
  const FindCase cases[] = {
      {"+OK 2 messages\r\n", "+OK", "", " 2 messages\r\n"},
      {"Subject: x\r\nFrom: y\r\n\r\nbody\r\n", "\r\n\r\n", "Subject: x\r\nFrom: y", "body\r\n"},
      {"abc", "x", "", ""},
      {"abc.", ".", "abc", ""},
      {"", ",", "", ""},
      {kHyou + "\\tail", "\\", kHyou, "tail"},
      {"a" + kHyou + "b", "\\", "", ""},
      {"\x82\xA0\x82\xA2", "\xA0\x82", "", ""},
      {"x\x82\xA0\x82\xA2", "\x82\xA2", "x\x82\xA0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.delimiter);
    EXPECT_EQ(GetLeft(c.text, c.delimiter), c.left);
    EXPECT_EQ(GetRight(c.text, c.delimiter), c.right);
  }
}

TEST(FindSjis, SkipsTrailBytesAndHonoursTheStart) {
  // The bytes are 95 5C 40 95 5C 5C: those at 1 and 4 are trail bytes, so the first real backslash
  // is at 5.
  std::string text = kHyou + "@" + kHyou + "\\";
  EXPECT_EQ(FindSjis(text, "\\"), 5u);
  EXPECT_EQ(FindSjis(text, "@"), 2u);
  EXPECT_EQ(FindSjis("\x81\x40@", "@"), 2u);  // 0x81 0x40 is the ideographic space
  EXPECT_EQ(FindSjis("a,b,c", ",", 2), 3u);
  EXPECT_EQ(FindLastSjis("a/" + kHyou + "/b" + kHyou, '\\'), std::string::npos);
  EXPECT_EQ(FindLastSjis("a/b/c", '/'), 3u);
}

struct SplitCase {
  std::string text;
  std::vector<std::string> tokens;
};

TEST(SplitToken, AtACharacterKeepsInnerEmptyTokensButNotATrailingOne) {
  const SplitCase cases[] = {
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {",", {""}},
      {"", {}},
      {"world,a.txt,10", {"world", "a.txt", "10"}},
      {"a,b,,", {"a", "b", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The stale entry shows that SplitToken replaces what the array held; appending would leave it
    // in front.
    StringArray tokens{"stale"};
    EXPECT_EQ(SplitToken(',', tokens, c.text), static_cast<int>(c.tokens.size()));
    EXPECT_EQ(tokens, c.tokens);
  }
}

TEST(SplitToken, AtASetDropsEveryEmptyToken) {
  const SplitCase cases[] = {
      {"  a \t b  ", {"a", "b"}}, {" \t ", {}}, {"", {}}, {"abc", {"abc"}},
      {"a\r\n\r\nb", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StringArray tokens{"stale"};
    EXPECT_EQ(SplitToken(std::string(" \t\r\n"), tokens, c.text),
              static_cast<int>(c.tokens.size()));
    EXPECT_EQ(tokens, c.tokens);
  }
}

TEST(GetString, FormatsTextOfAnyLength) {
  EXPECT_EQ(GetString("retr %d", 12), "retr 12");
  EXPECT_EQ(GetString("%s", ""), "");
  std::string longText(5000, 'x');
  EXPECT_EQ(GetString("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(Trim, RemovesOnlySingleByteWhiteSpace) {
  const std::string fullWidthSpace = "\x81\x40";
  EXPECT_EQ(TrimRight("abc\r\n \t\v\f"), "abc");
  EXPECT_EQ(TrimRight(" abc" + fullWidthSpace + " "), " abc" + fullWidthSpace);
  EXPECT_EQ(Trim(" \t marker \r\n"), "marker");
  EXPECT_EQ(Trim(" \r\n"), "");
  EXPECT_EQ(TrimRight(""), "");
}

TEST(EqualsIgnoreCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoreCase("Bob@Quill.Test", "bob@quill.test"));
  EXPECT_FALSE(EqualsIgnoreCase("bob@quill.test", "bob@quill.tes"));
  // 0x82 0x60 (Ａ) and 0x82 0x81 (ａ) are different characters.
  EXPECT_FALSE(EqualsIgnoreCase("\x82\x60", "\x82\x81"));
  // These are 0x5B and 0x7B, 0x20 apart just like "A" and "a", so folding by that bit without a
  // letter check would match them.
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));
}

}  // namespace
