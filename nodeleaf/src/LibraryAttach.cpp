#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

namespace {

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

// Runs when the library is attached to the process, before the program's own
// start-up.
__attribute__((constructor)) void AttachLibrary() {
  xmlInitParser();
  // glibc's SHIFT_JIS is not the code page the files are written in: it turns
  // "\" into a yen sign and lacks the NEC and IBM rows.
  xmlAddEncodingAlias("CP932", "SHIFT_JIS");
  xmlSetExternalEntityLoader(RefuseExternalEntity);
}

__attribute__((destructor)) void DetachLibrary() { xmlCleanupParser(); }

}  // namespace
