/*
 * Checks the conversions between Shift_JIS and ISO-2022-JP in both directions. SjisToJis is first
 * compared with iconv over the double-byte range; JisToSjis is then checked by converting its
 * results back with SjisToJis, so the second test leans on the first. Tables of edge cases pin
 * down what happens to damaged, unmapped or truncated input.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>

#include "JapaneseText.h"

namespace {

const std::string kEscDouble = "\x1B$B";
const std::string kEscSingle = "\x1B(B";

// glibc's own Shift_JIS -> ISO-2022-JP, the independent reference.
std::optional<std::string> ReferenceSjisToJis(const std::string& sjis) {
  iconv_t cd = iconv_open("ISO-2022-JP", "SHIFT_JIS");
  std::string out(64, '\0');
  char* in = const_cast<char*>(sjis.data());
  size_t inLeft = sjis.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  // The second call, without input, flushes the converter's shift state. It writes the closing
  // escape back to ASCII, without which the reference would lack its last three bytes.
  bool ok = iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

bool IsTrail(int c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

TEST(SjisToJis, AgreesWithIconvOnEveryJisX0208Character) {
  int compared = 0;
  for (int lead = 0x81; lead <= 0xEF; ++lead) {
    // Bytes 0xA0 to 0xDF between the two lead ranges do not start a double-byte character.
    if (lead > 0x9F && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsTrail(trail)) continue;
      const std::string sjis{static_cast<char>(lead), static_cast<char>(trail)};
      auto reference = ReferenceSjisToJis(sjis);
      // Eight bytes are a three-byte escape, the two-byte character and another three-byte escape.
      if (!reference || reference->size() != 8) continue;  // not a JIS X 0208 character
      ++compared;
      ASSERT_EQ(SjisToJis(sjis), *reference) << std::hex << lead << " " << trail;
    }
  }
  // Guards against a pass in which the reference failed throughout and nothing was compared.
  EXPECT_GT(compared, 6800);  // JIS X 0208 defines 6,879 characters
}

TEST(JisToSjis, InvertsTheMappingOnTheWholeGrid) {
  // All 94 by 94 cells are tried, including those with no character assigned, so the mapping must
  // be pure arithmetic there too.
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      const std::string jis =
          kEscDouble + static_cast<char>(j1) + static_cast<char>(j2) + kEscSingle;
      const std::string sjis = JisToSjis(jis);
      ASSERT_EQ(sjis.size(), 2u);
      ASSERT_TRUE(IsSjisLead(static_cast<unsigned char>(sjis[0])));
      ASSERT_EQ(SjisToJis(sjis), jis) << std::hex << j1 << " " << j2;
    }
  }
}

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(SjisToJis, EdgeCases) {
  // Some literals are split because a hex escape would swallow a following "a" or "b" as another
  // digit. A lead byte without a valid trail becomes the double-byte space 0x2121, and the bad
  // trail is consumed with it.
  const Case cases[] = {
      {"ascii", "Subject\r\nMIME-Version: 1.0", "Subject\r\nMIME-Version: 1.0"},
      {"between ascii",
       "a\x82\xA0"
       "b",
       "a" + kEscDouble + "\x24\x22" + kEscSingle + "b"},
      {"ends double", "\x82\xA0\x82\xA2", kEscDouble + "\x24\x22\x24\x24" + kEscSingle},
      {"lead at end", "x\x82", "x" + kEscDouble + "\x21\x21" + kEscSingle},
      {"invalid trail",
       std::string("\x81\x20"
                   "a"),
       kEscDouble + "\x21\x21" + kEscSingle + "a"},
      {"half-width katakana", "\xB1\xDF", "\xB1\xDF"},
      {"F0 to FC", "\xF0\xFC", "\xF0\xFC"},
      {"E0 lead", "\xE0\x40", kEscDouble + "\x5F\x21" + kEscSingle},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SjisToJis(c.in), c.out);
  }
}

TEST(JisToSjis, EdgeCases) {
  // In double-byte mode an unknown escape is read as plain pairs: 1B 28 is out of range and gives
  // 81 40, 49 24 gives 95 43, and the lone 22 gives 81 40.
  const Case cases[] = {
      {"plain", "hello", "hello"},
      {"roman switch", kEscDouble + "\x24\x22" + "\x1B(J" + "ab",
       "\x82\xA0"
       "ab"},
      {"old double switch", "\x1B$@\x24\x22" + kEscSingle, "\x82\xA0"},
      {"unknown escape copied", "\x1B(Ix", "\x1B(Ix"},
      {"unknown escape paired", kEscDouble + "\x1B(I\x24\x22", "\x81\x40\x95\x43\x81\x40"},
      {"CR LF in double-byte mode", kEscDouble + "\r\n" + kEscSingle, "\x81\x40"},
      {"odd byte at end", kEscDouble + "\x24", "\x81\x40"},
      {"escape at end", "a\x1B", "a\x1B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JisToSjis(c.in), c.out);
  }
}

TEST(JapaneseText, RoundTripsTextWithValidCharacters) {
  const std::string text =
      "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n\x81\x40memo.txt,120,\x93\xFA\x96\x7B\x8C\xEA";
  EXPECT_EQ(JisToSjis(SjisToJis(text)), text);
}

}  // namespace
