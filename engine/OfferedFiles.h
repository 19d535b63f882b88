#pragma once

#include <cstddef>
#include <string>

#include "Text.h"

// The files an owner offers: every file of Up and its sub-folders, in the
// listing's order, but for names reserved for chunk files in Up's top level.
StringArray ListOfferedFiles(const std::string& startFolder);

// The most a file list may take on the wire (ISO-2022-JP): sealed, a third
// larger, and with the servers' header lines it stays below the 8 MiB above
// which a receiver leaves a mail unread.
inline constexpr std::size_t kFileListWireLimit = 5 * 1024 * 1024;

// A FileInfo body: "world", then a comma, the name, a comma and the size for
// each path, as many as the wire limit takes.
struct FileListBody {
  std::string body;
  std::size_t leftOut = 0;  // paths that did not fit
};
FileListBody BuildFileListBody(const StringArray& paths,
                               std::size_t wireLimit = kFileListWireLimit);
