#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "CodePage.h"

// The program's own messages are written in the source as UTF-8 literals with
// the suffix _sjis, so that every message can be found with grep:
//
//   AddEventRow(peer, name + "のダウンロード終了"_sjis);
//
// Each literal is converted to the program's Shift_JIS at its first use and the
// text is kept for the rest of the run (one function-local static per literal,
// safe from any thread).
template <std::size_t N>
struct Utf8Literal {
  // Implicit: the literal operator template below builds one from the literal.
  constexpr Utf8Literal(const char (&text)[N]) { std::copy_n(text, N, utf8); }
  constexpr std::string_view View() const { return {utf8, N - 1}; }

  char utf8[N];
};

template <Utf8Literal text>
const std::string& operator""_sjis() {
  // Never destroyed, so that a thread that ends after main still finds it.
  static const std::string* const sjis = new std::string(Utf8ToSjis(text.View()));
  return *sjis;
}
