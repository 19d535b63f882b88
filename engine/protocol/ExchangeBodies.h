#pragma once

#include <string>

#include "Text.h"

// The bodies of exchange mails as they arrive (ISO-2022-JP), read into
// Shift_JIS values. Pure functions: anybody can send such a body.

// The file list of a FileInfo body: name, size, name, size, ... as the tokens
// between its commas, without the first token ("world").
StringArray FileListTokens(const std::string& body);

// The file name a FileRequest body asks for, without white space at its ends.
std::string RequestedFileName(const std::string& body);
