/*
 * Expands printf-style arguments into a string and hands it to PresentMessageBox, which gets the
 * caller's type, kMessageBoxOk or kMessageBoxWarning. Each function ends its va_list before
 * presenting, and UIWarningBox drops the result.
 */
#include "UIMessageBox.h"

#include <cstdarg>

#include "MessageBoxService.h"
#include "TextUtil.h"

int UIMessageBox(unsigned type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatString(format, args);
  va_end(args);
  return PresentMessageBox(type, text);
}

int UIMessageBox(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatString(format, args);
  va_end(args);
  return PresentMessageBox(kMessageBoxOk, text);
}

void UIWarningBox(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatString(format, args);
  va_end(args);
  PresentMessageBox(kMessageBoxWarning, text);
}
