// Terminal escaping: whatever the bytes, nothing a terminal obeys comes out,
// and the whole of a valid UTF-8 text without controls stays as it is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "TerminalText.h"

namespace {

bool HasControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string shown = EscapeForTerminal(input);
  Require(!HasControl(shown), "no control character reaches the terminal");
  std::string lines = EscapeLinesForTerminal(input);
  std::erase(lines, '\n');
  Require(!HasControl(lines), "a box's lines hold no other control character");
  // The escaped text is valid UTF-8 without controls: escaping it again only
  // doubles its backslashes.
  std::string doubled;
  for (char c : shown) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  Require(EscapeForTerminal(shown) == doubled, "the escaped text is valid and free of controls");
  return 0;
}
