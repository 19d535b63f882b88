#pragma once

#include <libxml/xmlerror.h>

namespace nodeleaf {

// The library shows no message and writes no log: while alive, libxml2 sends
// the errors of this thread nowhere. The previous handlers come back after.
class QuietErrors {
 public:
  QuietErrors();
  ~QuietErrors();
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* genericContext_;
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
};

}  // namespace nodeleaf
