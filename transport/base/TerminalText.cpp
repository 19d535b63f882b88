/*
 * Makes text harmless to print by decoding it one UTF-8 character at a time and replacing control
 * characters and invalid bytes with visible escapes. EscapeLinesForTerminal cuts the text at line
 * feeds first and passes each line through EscapeForTerminal, so that real line breaks survive.
 */
#include "TerminalText.h"

#include <cstdint>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes a fixed number of digits, highest first: 0x9B with four digits gives 009b.
void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The length of the valid UTF-8 sequence at the start of `text` and its code
// point, or 0 when it is not one (overlong forms and surrogates included).
std::size_t DecodeUtf8(std::string_view text, char32_t& codePoint) {
  // The text must not be empty. Leads 0xC0 and 0xC1 could only begin overlong forms, and those
  // from 0xF5 up only code points past 0x10FFFF.
  const auto lead = static_cast<std::uint8_t>(text[0]);
  std::size_t length = lead < 0x80   ? 1
                       : lead < 0xC2 ? 0
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF5 ? 4
                                     : 0;
  if (length == 0 || length > text.size()) return 0;
  // The mask keeps the payload bits of the lead byte: 0x0F for a length of three.
  codePoint = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Least code point for each length; a smaller one is overlong, as in E0 80 80, which decodes to
  // 0.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kLeast[length] || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

}  // namespace

std::string EscapeForTerminal(std::string_view utf8) {
  std::string escaped;
  escaped.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(utf8, codePoint);
    // Only one byte is dropped, so a valid character right after a broken sequence is still found.
    if (length == 0) {
      AppendHex(escaped, "\\x", static_cast<std::uint8_t>(utf8[0]), 2);
      utf8.remove_prefix(1);
      continue;
    }
    switch (codePoint) {
      // Doubled, so that a backslash in the text cannot be mistaken for an escape written here.
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        if (codePoint < 0x20 || codePoint == 0x7F) {
          AppendHex(escaped, "\\x", codePoint, 2);
        } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
          AppendHex(escaped, "\\u", codePoint, 4);
        } else {
          escaped.append(utf8.substr(0, length));
        }
    }
    utf8.remove_prefix(length);
  }
  return escaped;
}

std::string EscapeLinesForTerminal(std::string_view utf8) {
  std::string escaped;
  for (;;) {
    const std::size_t end = utf8.find('\n');
    std::string_view line = utf8.substr(0, end);
    // A box text's CR LF is one line break.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    escaped += EscapeForTerminal(line);
    // A text that ends in a line feed leaves an empty last line, so its final break is kept.
    if (end == std::string_view::npos) return escaped;
    escaped += '\n';
    utf8.remove_prefix(end + 1);
  }
}
