#pragma once

#include <optional>
#include <string>
#include <string_view>

// CP932 <-> UTF-8 at the edges of the program (file system, Qt, terminal).
// A character the target cannot hold becomes "?".
std::string SjisToUtf8(std::string_view sjis);
std::string Utf8ToSjis(std::string_view utf8);

// The Shift_JIS text that names `utf8` exactly: nothing when one of its
// characters cannot be held, or would come back as another one ("〜", "¥").
std::optional<std::string> Utf8ToSjisExactly(std::string_view utf8);
