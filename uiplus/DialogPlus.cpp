/*
 * Adds placement storage and a shared closing rule to the dialog base. If the main window takes
 * input, OK, Cancel and the close box all destroy the window; otherwise the base handlers run and
 * the modal run ends with its code.
 */
#include "DialogPlus.h"

#include <QRegion>

#include "DialogControl.h"
#include "LibraryMessages.h"
#include "MainWindow.h"
#include "WndInfo.h"

DialogPlus::DialogPlus(unsigned templateId, QWidget* parent) : Dialog(templateId, parent) {}

bool DialogPlus::IsMainWndEnabled() {
  QWidget* mainWindow = GetMainWindow();
  return mainWindow != nullptr && HasLiveWindow(mainWindow) && IsWindowEnabledForInput(mainWindow);
}

std::string DialogPlus::GetWndInfoKey() { return {}; }

void DialogPlus::SaveWindowState() {
  std::string key = GetWndInfoKey();
  if (!key.empty()) SaveWndInfo(key, this);
}

void DialogPlus::RestoreWindowState() {
  std::string key = GetWndInfoKey();
  if (!key.empty()) RestoreWndInfo(key, this);
}

bool DialogPlus::OnInitDialog() {
  Dialog::OnInitDialog();
  if (QWidget* mainWindow = GetMainWindow()) {
    // Sent after the base call, so the controls are already attached and filled when the main
    // window hears of the dialog.
    SendWindowMessage(mainWindow, kMessageDialogInitialized, GetTemplateId(), ToLparam(this));
  }
  return true;
}

void DialogPlus::OnShowWindow(bool show) {
  Dialog::OnShowWindow(show);
  if (show) RestoreWindowState();
}

void DialogPlus::OnDestroy() {
  // Saved before the base handler, while the window still has its placement.
  SaveWindowState();
  Dialog::OnDestroy();
}

void DialogPlus::OnClose() {
  if (IsMainWndEnabled()) {
    DestroyWindow();
  } else {
    Dialog::OnClose();
  }
}

void DialogPlus::OnOK() {
  if (IsMainWndEnabled()) {
    // The qualified call skips any OnClose override in a derived class. On this path
    // UpdateData(true) is not run.
    DialogPlus::OnClose();
  } else {
    Dialog::OnOK();
  }
}

void DialogPlus::OnCancel() {
  if (IsMainWndEnabled()) {
    DialogPlus::OnClose();
  } else {
    Dialog::OnCancel();
  }
}

void DialogPlus::InvalidateChildren() {
  QWidget* client = ClientArea();
  if (client == nullptr) return;
  QRegion region(client->rect());
  for (QObject* child : client->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // Menus and other popups can be children too, but they are windows that paint themselves.
    if (widget == nullptr || widget->isWindow()) continue;
    // The child's client part; a border stays in the dialog's region.
    QRect inner = widget->contentsRect();
    region -= QRect(widget->geometry().topLeft(), inner.size());
    widget->update();
  }
  client->update(region);
}
