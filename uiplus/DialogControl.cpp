/*
 * Keeps a control's id and window state and carries its notifications to the enclosing dialog. A
 * notification goes first to the control's own reflected handler and reaches the dialog only if
 * that declines it. The free functions below treat dialogs, controls and plain widgets alike by
 * testing the type at run time.
 */
#include "DialogControl.h"

#include <QWidget>

#include "Dialog.h"
#include "QtText.h"

void DialogControl::BindWindow(int controlId) {
  controlId_ = controlId;
  hasWindow_ = true;
}

// The id is kept; only HasWindow() changes.
void DialogControl::UnbindWindow() { hasWindow_ = false; }

bool DialogControl::OnReflectedCommand(int) { return false; }

bool DialogControl::OnReflectedNotify(int, std::intptr_t*) { return false; }

void DialogControl::SendCommandToOwner(int code) {
  if (OnReflectedCommand(code)) return;
  if (auto* dialog = dynamic_cast<Dialog*>(ParentWindow(Widget()))) {
    dialog->DispatchCommand(controlId_, code);
  }
}

// Returns 0 when neither the control nor a dialog sets a result.
std::intptr_t DialogControl::SendNotifyToOwner(int code) {
  std::intptr_t result = 0;
  if (OnReflectedNotify(code, &result)) return result;
  if (auto* dialog = dynamic_cast<Dialog*>(ParentWindow(Widget()))) {
    dialog->DispatchNotify(controlId_, code, &result);
  }
  return result;
}

// Climbs past the direct parent because, in a dialog with a menu bar, the controls sit on an inner
// area and not on the dialog.
QWidget* ParentWindow(const QWidget* control) {
  if (control == nullptr) return nullptr;
  for (QWidget* w = control->parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (dynamic_cast<Dialog*>(w) != nullptr) return w;
  }
  return control->parentWidget();
}

int GetDlgCtrlID(const QWidget* widget) {
  auto* control = dynamic_cast<const DialogControl*>(widget);
  return control != nullptr ? control->GetDlgCtrlID() : 0;
}

bool HasLiveWindow(const QWidget* widget) {
  if (widget == nullptr) return false;
  if (auto* dialog = dynamic_cast<const Dialog*>(widget)) return dialog->HasWindow();
  if (auto* control = dynamic_cast<const DialogControl*>(widget)) return control->HasWindow();
  return true;
}

std::string GetWindowText(const QWidget* widget) {
  if (widget == nullptr) return {};
  if (auto* control = dynamic_cast<const DialogControl*>(widget)) return control->GetWindowText();
  return ToSjis(widget->windowTitle());
}

void SetWindowText(QWidget* widget, const std::string& sjisText) {
  if (widget == nullptr) return;
  if (auto* control = dynamic_cast<DialogControl*>(widget)) {
    control->SetWindowText(sjisText);
  } else {
    widget->setWindowTitle(ToQString(sjisText));
  }
}
