// Shift_JIS <-> ISO-2022-JP: both directions take any bytes, and text of
// ASCII and JIS X 0208 characters survives the way to the wire and back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "JapaneseText.h"

namespace {

constexpr char kEsc = 0x1B;

// The Shift_JIS lead bytes of JIS X 0208 (rows 1 to 94) and the trail bytes.
unsigned char LeadByte(unsigned char index) {
  unsigned k = index % 47u;
  return static_cast<unsigned char>(k < 31 ? 0x81 + k : 0xE0 + (k - 31));
}
unsigned char TrailByte(unsigned char index) {
  unsigned k = index % 188u;
  return static_cast<unsigned char>(k < 63 ? 0x40 + k : 0x80 + (k - 63));
}

// The input read as characters: a byte below 0x80 is itself (ESC, which
// ISO-2022-JP cannot carry as text, aside), a byte from 0x80 on picks a
// double-byte character together with the byte after it.
std::string ValidSjisText(const std::string& input) {
  std::string text;
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto byte = static_cast<unsigned char>(input[i]);
    if (byte < 0x80) {
      if (byte != kEsc) text += static_cast<char>(byte);
    } else if (i + 1 < input.size()) {
      text += static_cast<char>(LeadByte(byte));
      text += static_cast<char>(TrailByte(static_cast<unsigned char>(input[++i])));
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  SjisToJis(input);
  JisToSjis(input);

  const std::string sjis = ValidSjisText(input);
  const std::string jis = SjisToJis(sjis);
  for (char c : jis) Require(static_cast<unsigned char>(c) < 0x80, "ISO-2022-JP is 7-bit");
  const std::size_t lastEscape = jis.rfind(kEsc);
  Require(lastEscape == std::string::npos || jis.compare(lastEscape, 3, "\x1B(B") == 0,
          "ISO-2022-JP text ends in ASCII");
  Require(JisToSjis(jis) == sjis, "Shift_JIS text survives the way to ISO-2022-JP and back");
  return 0;
}
