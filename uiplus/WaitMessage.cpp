/*
 * Holds the caller in a nested event loop while a filter on the application object examines events
 * before their receivers do. The first posted message that matches is swallowed, sets `matched`
 * and ends the loop, and the filter is then removed.
 */
#include "WaitMessage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>

#include "WindowMessage.h"

namespace {

class MessageWatcher : public QObject {
 public:
  MessageWatcher(QObject* window, const std::vector<unsigned>& messages, QEventLoop& loop)
      : window_(window), messages_(messages), loop_(loop) {}

  bool matched = false;

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    WindowMessageEvent* message = WindowMessageEvent::From(event);
    // Events may still arrive between the match and the loop's return; they pass through, so one
    // call consumes one message.
    if (matched || message == nullptr || !message->posted) return false;
    if (window_ != nullptr && receiver != window_) return false;
    if (std::find(messages_.begin(), messages_.end(), message->message) == messages_.end()) {
      return false;
    }
    matched = true;
    loop_.exit();
    return true;
  }

 private:
  QObject* window_;
  // Refers to the caller's list, which outlives the watcher because WaitMessage blocks.
  const std::vector<unsigned>& messages_;
  QEventLoop& loop_;
};

}  // namespace

int WaitMessage(QObject* window, const std::vector<unsigned>& messages) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return 0;
  QEventLoop loop;
  MessageWatcher watcher(window, messages, loop);
  application->installEventFilter(&watcher);
  loop.exec();
  application->removeEventFilter(&watcher);
  return watcher.matched ? 1 : 0;
}
