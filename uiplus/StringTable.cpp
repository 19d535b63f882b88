/*
 * Converts UTF-8 resource text on each call, turning a null lookup into an empty string.
 */
#include "StringTable.h"

#include "CodePage.h"
#include "StringResource.h"

std::string LoadStringResource(unsigned id) {
  const char* text = FindStringResource(id);
  return text != nullptr ? Utf8ToSjis(text) : std::string();
}
