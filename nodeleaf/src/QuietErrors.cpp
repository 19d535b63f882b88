/*
 * Swaps libxml2's error handlers for empty ones on construction and puts the saved ones back on
 * destruction, so nested instances must end in reverse order, as scoped locals do.
 */
#include "QuietErrors.h"

#include <libxml/globals.h>

namespace nodeleaf {
namespace {

void IgnoreGenericError(void*, const char*, ...) {}
void IgnoreStructuredError(void*, xmlErrorPtr) {}

}  // namespace

QuietErrors::QuietErrors()
    : generic_(xmlGenericError),
      genericContext_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structuredContext_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
}

QuietErrors::~QuietErrors() {
  xmlSetGenericErrorFunc(genericContext_, generic_);
  xmlSetStructuredErrorFunc(structuredContext_, structured_);
}

}  // namespace nodeleaf
