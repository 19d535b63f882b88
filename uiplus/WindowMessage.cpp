/*
 * Carries numbered messages as Qt events, which receivers recover with From. A sent event lives on
 * the sender's stack and brings `result` back; a posted one is allocated for Qt's queue and its
 * result is not read.
 */
#include "WindowMessage.h"

#include <QCoreApplication>

namespace {

// Message numbers reach well past Qt's user range; every event type of ours
// is User + the message number.
constexpr int kFirstType = QEvent::User;

}  // namespace

WindowMessageEvent::WindowMessageEvent(unsigned message, std::uintptr_t wparam,
                                       std::intptr_t lparam)
    : QEvent(TypeOf(message)), message(message), wparam(wparam), lparam(lparam) {}

QEvent::Type WindowMessageEvent::TypeOf(unsigned message) {
  // With QEvent::User at 1000, message 0x0400 (1024) becomes type 2024. Numbers above 64535 pass
  // QEvent::MaxUser, and From rejects them.
  return static_cast<QEvent::Type>(kFirstType + static_cast<int>(message));
}

WindowMessageEvent* WindowMessageEvent::From(QEvent* event) {
  int type = event->type();
  if (type < kFirstType || type > QEvent::MaxUser) return nullptr;
  // Other event classes can use types in this range too, so the type alone does not prove the
  // class.
  return dynamic_cast<WindowMessageEvent*>(event);
}

std::intptr_t SendWindowMessage(QObject* target, unsigned message, std::uintptr_t wparam,
                                std::intptr_t lparam) {
  if (target == nullptr) return 0;
  WindowMessageEvent event(message, wparam, lparam);
  QCoreApplication::sendEvent(target, &event);
  return event.result;
}

void PostWindowMessage(QObject* target, unsigned message, std::uintptr_t wparam,
                       std::intptr_t lparam) {
  if (target == nullptr) return;
  auto* event = new WindowMessageEvent(message, wparam, lparam);
  // Must precede postEvent, which takes ownership; another thread may handle and delete the event
  // at once.
  event->posted = true;
  QCoreApplication::postEvent(target, event);
}
