/*
 * Converts mail text between Shift_JIS and ISO-2022-JP by arithmetic on the two bytes of a
 * character, without a table. Both directions walk the input once and carry one piece of state:
 * whether the ISO-2022-JP side is in double-byte mode, which its escape sequences switch on and
 * off. Single bytes pass unchanged, and a pair that has no counterpart becomes an ideographic
 * space.
 */
#include "JapaneseText.h"

namespace {

constexpr char kEsc = 0x1B;
constexpr char kToDoubleByte[] = {kEsc, '$', 'B'};
constexpr char kToSingleByte[] = {kEsc, '(', 'B'};
constexpr unsigned kJisReplacement = 0x2121;   // ideographic space
constexpr unsigned kSjisReplacement = 0x8140;  // ideographic space
// No valid pair converts to zero, so zero can mark failure in both directions.
constexpr unsigned kNoCode = 0;

bool IsSjisTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
bool IsJisByte(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

// One lead byte covers two JIS rows: trail bytes from 0x9F up belong to the even row, lower ones
// to the odd row. 0x82 0xA0 gives k = 1 and 0x2422. The caller has checked s1 with IsSjisLead.
unsigned SjisPairToJis(unsigned char s1, unsigned char s2) {
  if (!IsSjisTrail(s2)) return kNoCode;
  unsigned k = s1 <= 0x9F ? s1 - 0x81 : s1 - 0xC1;
  if (s2 >= 0x9F) return ((2 * k + 0x22) << 8) | (s2 - 0x7E);
  // Trail bytes skip 0x7F, so those above it are shifted by one more.
  return ((2 * k + 0x21) << 8) | (s2 <= 0x7E ? s2 - 0x1F : s2 - 0x20);
}

unsigned JisPairToSjis(unsigned char j1, unsigned char j2) {
  if (!IsJisByte(j1) || !IsJisByte(j2)) return kNoCode;
  unsigned s1 = ((j1 - 0x21u) >> 1) + 0x81;
  // Leads jump from 0x9F to 0xE0, over the single-byte katakana.
  if (s1 > 0x9F) s1 += 0x40;
  unsigned s2 = (j1 & 1) ? (j2 <= 0x5F ? j2 + 0x1Fu : j2 + 0x20u) : j2 + 0x7Eu;
  return (s1 << 8) | s2;
}

void AppendPair(std::string& out, unsigned code) {
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
}

// The byte at i, or the zero that ends the text.
unsigned char ByteAt(const std::string& text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

}  // namespace

bool IsSjisLead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xEF);
}

std::string SjisToJis(const std::string& sjis) {
  std::string out;
  out.reserve(sjis.size() + sjis.size() / 2 + 8);
  bool doubleByte = false;
  std::size_t i = 0;
  while (i < sjis.size()) {
    auto c = static_cast<unsigned char>(sjis[i]);
    if (IsSjisLead(c)) {
      unsigned code = SjisPairToJis(c, ByteAt(sjis, i + 1));
      if (!doubleByte) out.append(kToDoubleByte, sizeof kToDoubleByte);
      doubleByte = true;
      AppendPair(out, code != kNoCode ? code : kJisReplacement);
      // A lead byte that ends the text was paired with zero, which is no trail byte; i then passes
      // the end and the loop stops.
      i += 2;
    } else {
      if (doubleByte) out.append(kToSingleByte, sizeof kToSingleByte);
      doubleByte = false;
      out.push_back(static_cast<char>(c));
      i += 1;
    }
  }
  // The text must end in single-byte mode, or whatever follows it would be read as pairs.
  if (doubleByte) out.append(kToSingleByte, sizeof kToSingleByte);
  return out;
}

std::string JisToSjis(const std::string& jis) {
  std::string out;
  out.reserve(jis.size());
  bool doubleByte = false;
  std::size_t i = 0;
  while (i < jis.size()) {
    if (jis[i] == kEsc) {
      unsigned char a = ByteAt(jis, i + 1);
      unsigned char b = ByteAt(jis, i + 2);
      if (a == '(' && (b == 'J' || b == 'B')) {
        doubleByte = false;
        i += 3;
        continue;
      }
      if (a == '$' && (b == '@' || b == 'B')) {
        doubleByte = true;
        i += 3;
        continue;
      }
    }
    // In single-byte mode an escape that matched neither form above is copied as text: the search
    // starts at i + 1, so the loop moves on.
    if (!doubleByte) {
      // Copy the whole run up to the next escape at once.
      std::size_t end = jis.find(kEsc, i + 1);
      if (end == std::string::npos) end = jis.size();
      out.append(jis, i, end - i);
      i = end;
    } else {
      unsigned code = JisPairToSjis(ByteAt(jis, i), ByteAt(jis, i + 1));
      AppendPair(out, code != kNoCode ? code : kSjisReplacement);
      i += 2;
    }
  }
  return out;
}
