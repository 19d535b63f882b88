/*
 * Searches, splits, trims, compares and formats the program's Shift_JIS byte strings. Where a
 * searched byte could also be the second half of a double-byte character, FindSjis and
 * FindLastSjis walk from the start of the text by CharacterLength, because only the bytes before
 * it tell which it is. GetLeft and GetRight build on that search.
 */
#include "TextUtil.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// The lead range runs to 0xFC, which takes in the user-defined and extension rows of CP932.
bool IsCp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsCp932Trail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// Length of the character at `i`: two for a lead byte followed by a trail byte.
std::size_t CharacterLength(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (IsCp932Lead(c) && i + 1 < text.size() &&
      IsCp932Trail(static_cast<unsigned char>(text[i + 1])))
    return 2;
  // A lead byte without a trail byte counts as one, so the walk resumes at the very next byte.
  return 1;
}

}  // namespace

// Formats twice: once to measure, once to write. The first pass works on a copy, because a va_list
// cannot be read a second time; the caller's args are used up by the second. An empty result and a
// formatting error both give an empty text.
std::string FormatString(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  // The extra byte is for the closing zero, which falls on the string's own terminator.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::size_t FindSjis(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  // A byte that can never be a trail byte always starts a character.
  if (!IsCp932Trail(static_cast<unsigned char>(needle[0]))) return text.find(needle, from);
  // The walk starts at 0 even when `from` is larger, since `from` may point into the middle of a
  // character. Searching 83 5C 5C for 5C gives 2: the first 5C is a trail byte and is stepped
  // over.
  for (std::size_t i = 0; i + needle.size() <= text.size(); i += CharacterLength(text, i)) {
    if (i >= from && text[i] == needle[0] && text.compare(i, needle.size(), needle) == 0) return i;
  }
  return std::string_view::npos;
}

std::size_t FindLastSjis(std::string_view text, char c) {
  std::size_t last = std::string_view::npos;
  if (!IsCp932Trail(static_cast<unsigned char>(c))) return text.rfind(c);
  // Walks forward and remembers the latest hit; from the back a trail byte could not be told from
  // a character.
  for (std::size_t i = 0; i < text.size(); i += CharacterLength(text, i)) {
    if (text[i] == c) last = i;
  }
  return last;
}

// A missing delimiter gives an empty text, just as one at the very start does.
std::string GetLeft(const std::string& text, const std::string& delimiter) {
  std::size_t at = FindSjis(text, delimiter);
  return at == std::string::npos ? std::string() : text.substr(0, at);
}

std::string GetRight(const std::string& text, const std::string& delimiter) {
  std::size_t at = FindSjis(text, delimiter);
  return at == std::string::npos ? std::string() : text.substr(at + delimiter.size());
}

int SplitToken(char delimiter, StringArray& tokens, const std::string& text) {
  tokens.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == delimiter) {
      tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // With a comma, "a,,b," gives "a", "" and "b": empty tokens inside stay, the one at the end
  // goes.
  if (start < text.size()) tokens.push_back(text.substr(start));
  return static_cast<int>(tokens.size());
}

int SplitToken(const std::string& delimiters, StringArray& tokens, std::string text) {
  tokens.clear();
  std::size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    std::size_t end = text.find_first_of(delimiters, start);
    // For the last token `end` is npos, and substr limits the huge length to the rest of the text.
    tokens.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
  return static_cast<int>(tokens.size());
}

std::string GetString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatString(format, args);
  va_end(args);
  return text;
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.find_last_not_of(kWhiteSpace);
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

std::string Trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos) return {};
  // Cannot fail: the search for `start` has found a byte that is not white space.
  std::size_t end = text.find_last_not_of(kWhiteSpace);
  return std::string(text.substr(start, end - start + 1));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // Folded by range and not with tolower, so the locale has no influence.
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}
