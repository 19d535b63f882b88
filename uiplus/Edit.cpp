/*
 * Wraps a one-line or multi-line Qt editor as a dialog control with a length limit counted in
 * Shift_JIS bytes. ApplyTemplate builds the inner editor, whose text changes arrive in
 * OnTextChanged and whose focus and input method events arrive in eventFilter; both report to the
 * dialog through SendCommandToOwner. acceptedText_ holds the last text let through and is what a
 * refused change falls back to.
 */
#include "Edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

#include "QtText.h"

// Enter is text only with the want-return style; otherwise it goes on to the
// dialog, as in a one-line edit.
class Edit::MultiLineEditor : public QPlainTextEdit {
 public:
  explicit MultiLineEditor(bool wantReturn) : wantReturn_(wantReturn) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !wantReturn_) {
      // An ignored key event travels on to the parent widgets and so reaches the dialog's
      // keyPressEvent.
      event->ignore();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }

 private:
  bool wantReturn_;
};

namespace {

// Callers see line breaks as CR LF while Qt's editor holds a single LF, so each break counts as
// two bytes towards the limit.
QString ToCrLf(QString text) { return text.replace('\n', "\r\n"); }

QString FromCrLf(QString text) { return text.replace("\r\n", "\n"); }

}  // namespace

Edit::Edit() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

QWidget* Edit::Editor() const {
  if (multiLine_ != nullptr) return multiLine_;
  return singleLine_;
}

void Edit::ApplyTemplate(const ControlTemplate& control, const DialogUnits&) {
  // The object may be attached again in a later run, so the old editor and everything remembered
  // about its text go first.
  delete Editor();
  singleLine_ = nullptr;
  multiLine_ = nullptr;
  limit_ = kDefaultLimit;
  acceptedText_.clear();

  bool border = (control.style & kControlBorder) != 0;
  QWidget* editor = nullptr;
  if ((control.style & kEditMultiLine) != 0) {
    multiLine_ = new MultiLineEditor((control.style & kEditWantReturn) != 0);
    // Tab moves the focus on instead of being typed into the text.
    multiLine_->setTabChangesFocus(true);
    multiLine_->setLineWrapMode((control.style & kEditAutoHScroll) != 0
                                    ? QPlainTextEdit::NoWrap
                                    : QPlainTextEdit::WidgetWidth);
    if (!border) multiLine_->setFrameShape(QFrame::NoFrame);
    connect(multiLine_, &QPlainTextEdit::textChanged, this, &Edit::OnTextChanged);
    editor = multiLine_;
  } else {
    singleLine_ = new QLineEdit;
    singleLine_->setFrame(border);
    // The template's rectangle is the field, whatever height Qt would give a line.
    singleLine_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    if ((control.style & kEditPassword) != 0) singleLine_->setEchoMode(QLineEdit::Password);
    connect(singleLine_, &QLineEdit::textChanged, this, &Edit::OnTextChanged);
    editor = singleLine_;
  }
  editor->setFocusPolicy((control.style & kControlTabStop) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
  // The focus goes to the inner editor and not to this widget, so its events have to be watched
  // from outside.
  editor->installEventFilter(this);
  layout()->addWidget(editor);
  setFocusProxy(editor);
  // Comes after the connect, so that OnTextChanged records the text in acceptedText_.
  SetEditorText(QString::fromUtf8(control.text));
}

QString Edit::EditorText() const {
  if (multiLine_ != nullptr) return ToCrLf(multiLine_->toPlainText());
  if (singleLine_ != nullptr) return singleLine_->text();
  return {};
}

void Edit::SetEditorText(const QString& text) {
  if (multiLine_ != nullptr) multiLine_->setPlainText(FromCrLf(text));
  if (singleLine_ != nullptr) singleLine_->setText(text);
}

std::string Edit::GetWindowText() const { return ToSjis(EditorText()); }

void Edit::SetWindowText(const std::string& sjisText) {
  // Text set by the program may exceed the limit, but it still raises the change notification.
  programChange_ = true;
  SetEditorText(ToQString(sjisText));
  programChange_ = false;
}

void Edit::SetLimitText(int bytes) { limit_ = bytes > 0 ? bytes : kDefaultLimit; }

void Edit::OnTextChanged() {
  if (reverting_) return;
  QString text = EditorText();
  std::size_t length = ToSjis(text).size();
  // Only a change that makes the text longer is refused, so an overlong text set by the program
  // can still be cut down. With limit 10 and 14 accepted bytes, deleting down to 12 passes and
  // typing up to 15 is refused.
  if (!programChange_ && length > static_cast<std::size_t>(limit_) &&
      length > ToSjis(acceptedText_).size()) {
    RefuseUserChange(text);
    return;
  }
  acceptedText_ = text;
  // The text a window is created with raises no change notification.
  if (HasWindow()) SendCommandToOwner(kEditChange);
}

// What the user typed would pass the limit: the platform refuses it, so the
// text and the caret go back to where they were.
void Edit::RefuseUserChange(const QString& refusedText) {
  // Putting the old text back raises textChanged again; the flag keeps that from being handled as
  // a change.
  reverting_ = true;
  // Counted in the editor's own characters, not bytes, to match caret positions. Typing "xy" after
  // the "a" of "abc" leaves the caret at 3; the text grew by 2, so it returns to 1.
  int grown = FromCrLf(refusedText).size() - FromCrLf(acceptedText_).size();
  if (singleLine_ != nullptr) {
    int cursor = singleLine_->cursorPosition();
    singleLine_->setText(acceptedText_);
    singleLine_->setCursorPosition(std::max(0, cursor - grown));
  } else {
    int cursor = multiLine_->textCursor().position();
    multiLine_->setPlainText(FromCrLf(acceptedText_));
    QTextCursor caret = multiLine_->textCursor();
    caret.setPosition(std::max(0, cursor - grown));
    multiLine_->setTextCursor(caret);
  }
  reverting_ = false;
  QApplication::beep();
}

void Edit::OnInputMethodCommit(const QString&) {}

bool Edit::eventFilter(QObject* watched, QEvent* event) {
  if (watched != Editor()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::FocusIn:
      // Opening or closing a popup, such as the context menu, doesn't count as a change of focus.
      if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        SendCommandToOwner(kEditSetFocus);
      }
      break;
    case QEvent::FocusOut:
      if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        SendCommandToOwner(kEditKillFocus);
      }
      break;
    case QEvent::InputMethod: {
      auto* input = static_cast<QInputMethodEvent*>(event);
      // The filter runs before the editor does, so the committed text is not yet in the editor
      // here.
      if (!input->commitString().isEmpty()) OnInputMethodCommit(input->commitString());
      break;
    }
    default:
      break;
  }
  // The event is only observed, and the editor still handles it.
  return false;
}
