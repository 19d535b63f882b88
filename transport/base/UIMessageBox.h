#pragma once

// The program's message boxes; text is printf-style and Shift_JIS.
int UIMessageBox(unsigned type, const char* format, ...) __attribute__((format(printf, 2, 3)));
int UIMessageBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
void UIWarningBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
