#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Text.h"

// The bodies of exchange mails, in program text, read into values. Pure
// functions: anybody can send such a body.

// The file list of a FileInfo body: name, size, name, size, ... as the tokens
// between its commas, without the first token ("world").
StringArray FileListTokens(const std::string& body);

// The file name a FileRequest body asks for, without white space at its ends.
std::string RequestedFileName(const std::string& body);

// The most a file list may take on the wire (ISO-2022-JP): sealed, a third
// larger, and with the servers' header lines it stays below the 8 MiB above
// which a receiver leaves a mail unread.
inline constexpr std::size_t kFileListWireLimit = 5 * 1024 * 1024;

struct ListedFile {
  std::string name;  // Shift_JIS
  std::uint64_t size = 0;
};

// A FileInfo body in Shift_JIS: "world", then a comma, the name, a comma and
// the size for each file, as many as the wire limit takes.
struct FileListBody {
  std::string body;
  std::size_t leftOut = 0;  // files that did not fit
};
FileListBody FileInfoBody(const std::vector<ListedFile>& files,
                          std::size_t wireLimit = kFileListWireLimit);
