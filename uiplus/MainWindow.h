#pragma once

#include <QPointer>
#include <QWidget>

// The thread's main window: owner of dialogs opened without a parent.
// Destroying it ends the application's message processing.
void SetMainWindow(QWidget* window);
QWidget* GetMainWindow();

// A window is enabled for input when it is enabled and no modal dialog that
// it owns is running (Qt keeps an owner enabled; the library keeps the count).
bool IsWindowEnabledForInput(const QWidget* window);

// Counts a modal run against its owner for the lifetime of the object.
class ModalOwnerBlock {
 public:
  explicit ModalOwnerBlock(QWidget* owner);
  ~ModalOwnerBlock();
  ModalOwnerBlock(const ModalOwnerBlock&) = delete;
  ModalOwnerBlock& operator=(const ModalOwnerBlock&) = delete;

 private:
  QPointer<QWidget> owner_;
};
