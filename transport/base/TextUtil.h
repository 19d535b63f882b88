#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "Text.h"

// Searches never start a match on the trail byte of a Shift_JIS double-byte
// character. Comparisons are exact bytes unless a function says otherwise.

// Position of the first occurrence of `needle` at or after `from`, or npos.
std::size_t FindSjis(std::string_view text, std::string_view needle, std::size_t from = 0);
// Position of the last occurrence of the single byte `c`, or npos.
std::size_t FindLastSjis(std::string_view text, char c);

std::string GetLeft(const std::string& text, const std::string& delimiter);
std::string GetRight(const std::string& text, const std::string& delimiter);

// Split at every `delimiter` byte; a trailing empty token is not kept.
int SplitToken(char delimiter, StringArray& tokens, const std::string& text);
// Split at runs of bytes from `delimiters`; no empty tokens.
int SplitToken(const std::string& delimiters, StringArray& tokens, std::string text);

std::string GetString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatString(const char* format, va_list args);

// White space of the C locale: blank, tab, CR, LF, vertical tab, form feed.
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

// ASCII-only case-insensitive equality.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The text with ASCII capitals made small; every other byte unchanged.
std::string LowerAscii(std::string_view text);
