/*
 * Formats printf-style text and hands it to PresentMessageBox, returning once that call does. The
 * entry points differ in the box type, and the warning box drops the answer.
 */
#include "UIMessageBox.h"

#include <cstdarg>

#include "MessageBoxService.h"
#include "TextUtil.h"

namespace {

// Takes a va_list because a variadic function cannot pass on its own arguments.
int PresentFormatted(unsigned type, const char* format, va_list args) {
  return PresentMessageBox(type, FormatString(format, args));
}

}  // namespace

int UIMessageBox(unsigned type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int answer = PresentFormatted(type, format, args);
  va_end(args);
  return answer;
}

int UIMessageBox(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int answer = PresentFormatted(kMessageBoxOk, format, args);
  va_end(args);
  return answer;
}

void UIWarningBox(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PresentFormatted(kMessageBoxWarning, format, args);
  va_end(args);
}
