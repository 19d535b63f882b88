#pragma once

#include <QEvent>
#include <cstdint>

class QObject;
class QWidget;

// Window messages between the library's controls and their windows. Each is a
// Qt event of its own type, carrying the message number and its two payloads:
// wparam (a control id or the address of a record) and lparam (the sending
// object).

inline constexpr unsigned kMessageClose = 0x0010;  // close request (the close box)
inline constexpr unsigned kMessageUser = 0x0400;   // first library message number

class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

  static QEvent::Type TypeOf(unsigned message);
  // The message event behind `event`, or nullptr.
  static WindowMessageEvent* From(QEvent* event);

  const unsigned message;
  const std::uintptr_t wparam;
  const std::intptr_t lparam;
  std::intptr_t result = 0;
  bool posted = false;  // queued by PostWindowMessage rather than sent
};

// Delivers the message to `target` before returning; the handler's result, or 0
// when nobody handled it (or there is no target).
std::intptr_t SendWindowMessage(QObject* target, unsigned message, std::uintptr_t wparam,
                                std::intptr_t lparam);

// Queues the message for `target`'s thread and returns at once; callable from
// any thread while the target exists.
void PostWindowMessage(QObject* target, unsigned message, std::uintptr_t wparam,
                       std::intptr_t lparam);

// The pointer as a message payload.
template <typename T>
std::intptr_t ToLparam(T* object) {
  return reinterpret_cast<std::intptr_t>(object);
}
