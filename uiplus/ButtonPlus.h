#pragma once

#include <cstdint>

#include "Button.h"
#include "ControlAnchor.h"

// Key-state flags of a mouse record.
inline constexpr std::uint32_t kMouseKeyLeft = 0x0001;
inline constexpr std::uint32_t kMouseKeyRight = 0x0002;
inline constexpr std::uint32_t kMouseKeyShift = 0x0004;
inline constexpr std::uint32_t kMouseKeyControl = 0x0008;
inline constexpr std::uint32_t kMouseKeyMiddle = 0x0010;

// Passed by address with the button's mouse messages; valid during the send.
struct MouseRecord {
  std::uint32_t flags;  // buttons and modifier keys held
  std::int32_t x;       // in the button's client coordinates
  std::int32_t y;
};

// The library's push button: anchoring, and mouse moves, presses and releases
// reported to the parent window before the button's own handling of them.
class ButtonPlus : public Button, public ControlAnchor {
 public:
  ButtonPlus() = default;

  // Called for every click before the dialog hears of it; true keeps the
  // click from the dialog.
  virtual bool OnClicked();

 protected:
  void PreSubclassWindow() override;
  bool OnReflectedCommand(int code) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SendMouseMessage(unsigned message, const QMouseEvent& event);
};
