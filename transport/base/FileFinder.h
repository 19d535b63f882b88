#pragma once

#include <string>

#include "Text.h"

class FileFinder {
 public:
  // True when a search for `path` finds any file or folder; its last
  // component may hold the wildcards "*" and "?".
  bool Exists(const std::string& path);

  // Every file under `folder`, sub-folders included, breadth first, as full
  // paths; with a suffix only paths whose last bytes equal it exactly. Files and
  // folders whose names Shift_JIS cannot hold exactly are left out.
  int ListFiles(StringArray& paths, const std::string& folder, const char* suffix = nullptr);
};
