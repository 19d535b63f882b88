#include "ControlAnchor.h"

#include <QWidget>
#include <algorithm>

#include "DialogControl.h"

namespace {

constexpr std::uint8_t kHorizontalMask = 7;
constexpr std::uint8_t kVerticalMask = 56;

struct ClientRect {
  std::int32_t left, top, right, bottom;
};

ClientRect ParentClientRect(const QWidget* control) {
  const QWidget* parent = control->parentWidget();
  if (parent == nullptr) return {0, 0, 0, 0};
  return {0, 0, parent->width(), parent->height()};
}

std::int32_t HorizontalOffset(std::uint8_t flags, std::int32_t edge, const ClientRect& client) {
  switch (flags & kHorizontalMask) {
    case ANCHOR_HCENTER:
      return edge - (client.right - client.left) / 2;
    case ANCHOR_LEFT:
      return edge;
    case ANCHOR_RIGHT:
      return edge + client.left - client.right;
    default:
      return 0;
  }
}

std::int32_t VerticalOffset(std::uint8_t flags, std::int32_t edge, const ClientRect& client) {
  switch (flags & kVerticalMask) {
    case ANCHOR_VCENTER:
      return edge - (client.bottom - client.top) / 2;
    case ANCHOR_TOP:
      return edge;
    case ANCHOR_BOTTOM:
      return edge + client.top - client.bottom;
    default:
      return 0;
  }
}

std::int32_t HorizontalEdge(std::uint8_t flags, std::int32_t offset, std::int32_t cx) {
  switch (flags & kHorizontalMask) {
    case ANCHOR_HCENTER:
      return offset + cx / 2;
    case ANCHOR_LEFT:
      return offset;
    case ANCHOR_RIGHT:
      return cx + offset;
    default:
      return 0;
  }
}

std::int32_t VerticalEdge(std::uint8_t flags, std::int32_t offset, std::int32_t cy) {
  switch (flags & kVerticalMask) {
    case ANCHOR_VCENTER:
      return offset + cy / 2;
    case ANCHOR_TOP:
      return offset;
    case ANCHOR_BOTTOM:
      return cy + offset;
    default:
      return 0;
  }
}

}  // namespace

void ControlAnchor::AttachAnchor(QWidget* control) { window_ = control; }

QWidget* ControlAnchor::AnchorWindow() const { return HasLiveWindow(window_) ? window_ : nullptr; }

void ControlAnchor::SetMoveAnchor(unsigned flags) {
  QWidget* window = AnchorWindow();
  auto byte = static_cast<std::uint8_t>(flags);
  if (window == nullptr || byte == 0) return;
  topLeftAnchor = byte;
  ClientRect client = ParentClientRect(window);
  QRect rect = window->geometry();
  offsetLeft = HorizontalOffset(topLeftAnchor, rect.left(), client);
  offsetTop = VerticalOffset(topLeftAnchor, rect.top(), client);
}

void ControlAnchor::SetSizeAnchor(unsigned flags1, unsigned flags2) {
  QWidget* window = AnchorWindow();
  auto first = static_cast<std::uint8_t>(flags1);
  auto second = static_cast<std::uint8_t>(flags2);
  if (window == nullptr || first == 0 || second == 0) return;
  topLeftAnchor = first;
  bottomRightAnchor = second;
  ClientRect client = ParentClientRect(window);
  QRect rect = window->geometry();
  // Exclusive right and bottom edges, as the platform's rectangles have them.
  offsetLeft = HorizontalOffset(topLeftAnchor, rect.left(), client);
  offsetTop = VerticalOffset(topLeftAnchor, rect.top(), client);
  offsetRight = HorizontalOffset(bottomRightAnchor, rect.left() + rect.width(), client);
  offsetBottom = VerticalOffset(bottomRightAnchor, rect.top() + rect.height(), client);
}

void ControlAnchor::MoveByAnchor(int cx, int cy) {
  QWidget* window = AnchorWindow();
  if (window == nullptr || topLeftAnchor == 0) return;
  window->move(HorizontalEdge(topLeftAnchor, offsetLeft, cx),
               VerticalEdge(topLeftAnchor, offsetTop, cy));
}

void ControlAnchor::SizeByAnchor(int cx, int cy) {
  QWidget* window = AnchorWindow();
  if (window == nullptr || topLeftAnchor == 0 || bottomRightAnchor == 0) return;
  std::int32_t x1 = HorizontalEdge(topLeftAnchor, offsetLeft, cx);
  std::int32_t y1 = VerticalEdge(topLeftAnchor, offsetTop, cy);
  std::int32_t y2 = VerticalEdge(bottomRightAnchor, offsetBottom, cy);
  std::int32_t x2 = HorizontalEdge(bottomRightAnchor, offsetRight, cx);
  // Qt cannot hold a negative size; such a control collapses to nothing.
  window->setGeometry(x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1));
}

int ControlAnchor::HitTest(const QPoint& point) {
  QWidget* window = AnchorWindow();
  if (window == nullptr) return 0;
  return window->rect().contains(window->mapFromGlobal(point)) ? 1 : 0;
}

std::string ControlAnchor::GetControlText() {
  QWidget* window = AnchorWindow();
  return window != nullptr ? GetWindowText(window) : std::string();
}

void ControlAnchor::SetControlText(const std::string& text) {
  if (QWidget* window = AnchorWindow()) SetWindowText(window, text);
}
