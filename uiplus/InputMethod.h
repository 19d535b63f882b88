#pragma once

class QWidget;

// The input method of one editor widget. Closing turns the input method off
// for the widget; opening turns it on. Qt gives no control over conversion
// modes on Linux, so the layer keeps the requested values with the widget,
// ready for a platform that allows them.
void OpenInputMethod(QWidget* editor);
void CloseInputMethod(QWidget* editor);
bool IsInputMethodOpen(const QWidget* editor);

struct ConversionStatus {
  unsigned conversion = 0;
  unsigned sentence = 0;
};

ConversionStatus GetConversionStatus(const QWidget* editor);
void SetConversionStatus(QWidget* editor, const ConversionStatus& status);
