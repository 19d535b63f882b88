#pragma once

#include <QString>
#include <memory>

class QSystemTrayIcon;
class QWidget;

// Tells the user through the desktop that a message has come: the window's
// task bar entry asks for attention and, where the desktop has a notification
// area, a notification shows the sender and the text. Clicking it brings the
// window up.
class DesktopNotice {
 public:
  DesktopNotice();
  virtual ~DesktopNotice();
  DesktopNotice(const DesktopNotice&) = delete;
  DesktopNotice& operator=(const DesktopNotice&) = delete;

  virtual void Notify(QWidget& window, const QString& sender, const QString& text);

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;  // made when first needed
};
