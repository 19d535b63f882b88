#pragma once

#include <string>
#include <string_view>

// A UTF-8 text as one line that a terminal shows and never obeys. Backslash,
// line feed, carriage return and tab become \\, \n, \r and \t; every other C0
// control and DEL becomes \xHH, a C1 control \u00HH, and a byte that is not
// part of valid UTF-8 \xHH, so that no escape sequence of a mail reaches the
// terminal. Every other character, Japanese included, stays as it is.
std::string EscapeForTerminal(std::string_view utf8);

// The same for a text of several lines: each line escaped, joined by line feeds.
std::string EscapeLinesForTerminal(std::string_view utf8);
