#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

// The program's one reader of decimal numbers (transfer headers, resume
// records, file lists, settings, command lines, server replies): ASCII digits,
// a leading '-' only for a signed type, and a value that fits the type; never a
// blank, a '+' or a value cut short.

// The value of the whole text; nothing when any of it is not the number.
template <std::integral T>
std::optional<T> ParseDecimal(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The number that opens `text`, which keeps what follows it; nothing, and
// `text` as it was, when the text does not open with a number that fits.
template <std::integral T>
std::optional<T> ParseLeadingDecimal(std::string_view& text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
  return value;
}
