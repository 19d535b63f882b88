#pragma once

#include <libxml/tree.h>

#include <string>

namespace nodeleaf {

// Reads and parses the file (UTF-8 path) without DTDs, external entities or
// network access; white-space-only text nodes are dropped. A missing,
// unreadable, malformed or DTD-carrying file gives null.
xmlDocPtr ReadDocument(const std::string& utf8Path);

// The same for a document's bytes in memory.
xmlDocPtr ParseDocument(const std::string& content);

}  // namespace nodeleaf
