#pragma once

#include <string>

// How a file given to be offered went into Up.
enum class OfferCopy {
  Copied,        // Up/<name> is a copy of it now
  AlreadyThere,  // Up/<name> holds the same bytes already
  NameTaken,     // a different file or a folder is Up/<name>: nothing changed
  Failed,        // not a readable file, or the copy could not be written
};

// Copies the file at `source` (a UTF-8 path of the desktop) into Up under its
// own name. A different file of that name is replaced only when `replace`; the
// copy is made beside Up and takes its name in one step, so that a serve never
// reads half a file.
OfferCopy CopyIntoUp(const std::string& startFolder, const std::string& source, bool replace);

// The name the file at `source` has in Up (Shift_JIS).
std::string OfferedName(const std::string& source);
