/*
 * Holds the main window and counts the modal runs of each owner in a property on that window.
 * Nested blocks add up, so the owner takes input again only when the last one ends.
 */
#include "MainWindow.h"

#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget> mainWindow;
constexpr const char* kModalRunsProperty = "quillcourierModalRuns";

int ModalRuns(const QWidget* window) { return window->property(kModalRunsProperty).toInt(); }

}  // namespace

void SetMainWindow(QWidget* window) { mainWindow = window; }

QWidget* GetMainWindow() { return mainWindow; }

bool IsWindowEnabledForInput(const QWidget* window) {
  return window != nullptr && window->isEnabled() && ModalRuns(window) == 0;
}

ModalOwnerBlock::ModalOwnerBlock(QWidget* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->setProperty(kModalRunsProperty, ModalRuns(owner_) + 1);
}

ModalOwnerBlock::~ModalOwnerBlock() {
  // The pointer turns null when the owner is destroyed during the run, so no dead window is
  // touched.
  if (owner_ != nullptr) owner_->setProperty(kModalRunsProperty, ModalRuns(owner_) - 1);
}
