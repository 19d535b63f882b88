/*
 * Asks for attention on the task bar first, which needs no notification area, and then shows the
 * message through a tray icon. The icon is made by the first call that finds such an area and is
 * kept for later ones.
 */
#include "DesktopNotice.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

constexpr int kNotificationMilliseconds = 10000;

void BringUp(QWidget* window) {
  if (window == nullptr) return;
  window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace

DesktopNotice::DesktopNotice() = default;

// Defined here because unique_ptr needs the complete QSystemTrayIcon to delete it; the header only
// declares it.
DesktopNotice::~DesktopNotice() = default;

void DesktopNotice::Notify(QWidget& window, const QString& sender, const QString& text) {
  QApplication::alert(&window);
  if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return;
  if (tray_ == nullptr) {
    tray_ = std::make_unique<QSystemTrayIcon>(window.windowIcon());
    tray_->setToolTip(window.windowTitle());
    // The icon can outlive the window: the QPointer then turns null and BringUp does nothing.
    QPointer<QWidget> target(&window);
    QObject::connect(tray_.get(), &QSystemTrayIcon::messageClicked, [target] { BringUp(target); });
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [target] { BringUp(target); });
    tray_->show();
  }
  tray_->showMessage(sender, text, QSystemTrayIcon::Information, kNotificationMilliseconds);
}
