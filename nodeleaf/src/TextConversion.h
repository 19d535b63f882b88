#pragma once

#include <string>
#include <string_view>

namespace nodeleaf {

// CP932 <-> UTF-8 for the text that crosses the library's interface. A byte
// sequence that is not CP932, or a character that CP932 cannot hold, becomes
// "?". Exhausted memory raises DomError with kOutOfMemory.
std::string ToUtf8(std::string_view sjis);
std::string ToSjis(std::string_view utf8);

// A null text counts as empty.
inline std::string ToUtf8(const char* sjis) {
  return ToUtf8(sjis != nullptr ? std::string_view(sjis) : std::string_view());
}

}  // namespace nodeleaf
