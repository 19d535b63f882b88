/*
 * Sends mouse moves and left-button presses and releases to the parent window, then lets Button
 * handle the same event. Clicks take another path: they come back as a reflected command, and the
 * result of OnClicked is the answer to it.
 */
#include "ButtonPlus.h"

#include <QMouseEvent>

#include "LibraryMessages.h"

namespace {

// Left press with Control held gives 0x0001 | 0x0008 = 0x0009. On a left release Qt's buttons() no
// longer holds the left button, so with Shift the result is 0x0004 alone.
std::uint32_t KeyStateFlags(const QMouseEvent& event) {
  std::uint32_t flags = 0;
  if ((event.buttons() & Qt::LeftButton) != 0) flags |= kMouseKeyLeft;
  if ((event.buttons() & Qt::RightButton) != 0) flags |= kMouseKeyRight;
  if ((event.buttons() & Qt::MiddleButton) != 0) flags |= kMouseKeyMiddle;
  if ((event.modifiers() & Qt::ShiftModifier) != 0) flags |= kMouseKeyShift;
  if ((event.modifiers() & Qt::ControlModifier) != 0) flags |= kMouseKeyControl;
  return flags;
}

}  // namespace

void ButtonPlus::PreSubclassWindow() {
  // Until this runs the anchor has no window, and its set and move calls return without effect.
  AttachAnchor(this);
  // Moves are reported also while no button is held.
  setMouseTracking(true);
  Button::PreSubclassWindow();
}

bool ButtonPlus::OnClicked() { return false; }

bool ButtonPlus::OnReflectedCommand(int code) {
  if (code == kButtonClicked) return OnClicked();
  return Button::OnReflectedCommand(code);
}

void ButtonPlus::SendMouseMessage(unsigned message, const QMouseEvent& event) {
  QPoint position = event.position().toPoint();
  // During a drag Qt keeps reporting moves from outside the button, so x and y can be negative or
  // exceed its size.
  MouseRecord record{KeyStateFlags(event), position.x(), position.y()};
  SendWindowMessage(ParentWindow(this), message, reinterpret_cast<std::uintptr_t>(&record),
                    ToLparam(this));
}

void ButtonPlus::mouseMoveEvent(QMouseEvent* event) {
  SendMouseMessage(kMessageButtonMouseMove, *event);
  Button::mouseMoveEvent(event);
}

void ButtonPlus::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) SendMouseMessage(kMessageButtonDown, *event);
  Button::mousePressEvent(event);
}

void ButtonPlus::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) SendMouseMessage(kMessageButtonUp, *event);
  Button::mouseReleaseEvent(event);
}
