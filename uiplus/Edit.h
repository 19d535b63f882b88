#pragma once

#include <QWidget>

#include "DialogControl.h"

class QLineEdit;
class QPlainTextEdit;

// The library's edit control: one line (optionally masked) or several lines,
// as the template asks. Text crosses in Shift_JIS; several lines are separated
// by CR LF. The text limit counts Shift_JIS bytes and binds what the user types;
// a text set by the program may be longer.
class Edit : public QWidget, public DialogControl {
 public:
  static constexpr int kDefaultLimit = 32767;

  Edit();

  QWidget* Widget() override { return this; }
  void ApplyTemplate(const ControlTemplate& control, const DialogUnits& units) override;
  std::string GetWindowText() const override;
  void SetWindowText(const std::string& sjisText) override;

  // 0 restores the default limit.
  void SetLimitText(int bytes);
  int GetLimitText() const { return limit_; }

  bool IsMultiLine() const { return multiLine_ != nullptr; }
  // The Qt editor inside: it holds the focus and receives the input method.
  QWidget* Editor() const;

 protected:
  // A finished input-method composition, before the editor inserts it.
  virtual void OnInputMethodCommit(const QString& text);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class MultiLineEditor;

  QString EditorText() const;
  void SetEditorText(const QString& text);
  void OnTextChanged();
  void RefuseUserChange(const QString& refusedText);

  QLineEdit* singleLine_ = nullptr;
  MultiLineEditor* multiLine_ = nullptr;
  int limit_ = kDefaultLimit;
  QString acceptedText_;  // the text before the latest change, restored when it breaks the limit
  bool programChange_ = false;
  bool reverting_ = false;
};
