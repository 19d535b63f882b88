#pragma once

#include <libxml/tree.h>

#include <string>

namespace nodeleaf {

// Serialises the document in the encoding its declaration names (UTF-8 when
// none) and replaces the file (UTF-8 path) as a whole: the text goes to a new
// file beside it, which is then renamed over the old one, so that a crash or
// a full disk never leaves a half-written file. False when nothing changed.
bool WriteDocument(xmlDocPtr doc, const std::string& utf8Path);

}  // namespace nodeleaf
