#pragma once

#include <cstdint>
#include <string>

class QPoint;
class QWidget;

// Anchor flags: one horizontal choice (mask 7) and one vertical (mask 56).
inline constexpr std::uint8_t ANCHOR_HCENTER = 1;
inline constexpr std::uint8_t ANCHOR_LEFT = 2;
inline constexpr std::uint8_t ANCHOR_RIGHT = 4;
inline constexpr std::uint8_t ANCHOR_VCENTER = 8;
inline constexpr std::uint8_t ANCHOR_TOP = 16;
inline constexpr std::uint8_t ANCHOR_BOTTOM = 32;

// Ties a control's edges to the edges or the centre of its parent's client
// area, so that the parent's size handler can reposition it. The owning
// dialog sets the anchors once and calls MoveByAnchor or SizeByAnchor with
// every new client size.
class ControlAnchor {
 public:
  ControlAnchor() = default;
  ControlAnchor(const ControlAnchor&) = delete;
  ControlAnchor& operator=(const ControlAnchor&) = delete;
  virtual ~ControlAnchor() = default;

  // The control's own window; nullptr detaches. Never owned.
  void AttachAnchor(QWidget* control);
  // Only the low byte of each flags argument counts.
  void SetMoveAnchor(unsigned flags);
  void SetSizeAnchor(unsigned flags1, unsigned flags2);
  void MoveByAnchor(int cx, int cy);
  void SizeByAnchor(int cx, int cy);

  // Point in screen coordinates; non-zero when inside the control's window.
  virtual int HitTest(const QPoint& point);
  virtual std::string GetControlText();
  virtual void SetControlText(const std::string& text);

  std::uint8_t topLeftAnchor = 0;
  std::uint8_t bottomRightAnchor = 0;
  std::int32_t offsetLeft = 0;
  std::int32_t offsetTop = 0;
  std::int32_t offsetRight = 0;
  std::int32_t offsetBottom = 0;

 protected:
  QWidget* AnchorWindow() const;

 private:
  QWidget* window_ = nullptr;
};
