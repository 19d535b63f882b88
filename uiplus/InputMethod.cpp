/*
 * Turns Qt's input method on or off for one editor and keeps the requested conversion values as
 * dynamic properties of that widget, so they last as long as it does. A null editor is accepted
 * throughout and reads as closed, with zero values.
 */
#include "InputMethod.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* kConversionProperty = "quillcourierImeConversion";
constexpr const char* kSentenceProperty = "quillcourierImeSentence";

void SetEnabled(QWidget* editor, bool enabled) {
  if (editor == nullptr) return;
  editor->setAttribute(Qt::WA_InputMethodEnabled, enabled);
  // Qt serves the focused widget only, so a change to another editor needs no update now.
  if (editor->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImEnabled);
}

}  // namespace

void OpenInputMethod(QWidget* editor) { SetEnabled(editor, true); }

void CloseInputMethod(QWidget* editor) { SetEnabled(editor, false); }

bool IsInputMethodOpen(const QWidget* editor) {
  return editor != nullptr && editor->testAttribute(Qt::WA_InputMethodEnabled);
}

ConversionStatus GetConversionStatus(const QWidget* editor) {
  if (editor == nullptr) return {};
  // A property that was never set converts to 0.
  return {editor->property(kConversionProperty).toUInt(),
          editor->property(kSentenceProperty).toUInt()};
}

void SetConversionStatus(QWidget* editor, const ConversionStatus& status) {
  if (editor == nullptr) return;
  editor->setProperty(kConversionProperty, status.conversion);
  editor->setProperty(kSentenceProperty, status.sentence);
}
