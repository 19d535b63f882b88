#include "ControlAnchor.h"

#include <QWidget>
#include <algorithm>

#include "DialogControl.h"

namespace {

// One direction of a flag byte: its mask and its three valid choices.
struct Axis {
  std::uint8_t mask;
  std::uint8_t centre;
  std::uint8_t nearEdge;  // left or top
  std::uint8_t farEdge;   // right or bottom
};

constexpr Axis kHorizontal{7, ANCHOR_HCENTER, ANCHOR_LEFT, ANCHOR_RIGHT};
constexpr Axis kVertical{56, ANCHOR_VCENTER, ANCHOR_TOP, ANCHOR_BOTTOM};

// The stored offset of an edge at `edge` in a client range from `low` to `high`.
std::int32_t Offset(const Axis& axis, std::uint8_t flags, std::int32_t edge, std::int32_t low,
                    std::int32_t high) {
  std::uint8_t choice = flags & axis.mask;
  if (choice == axis.centre) return edge - (high - low) / 2;
  if (choice == axis.nearEdge) return edge;
  if (choice == axis.farEdge) return edge + low - high;
  return 0;
}

// The edge for a new client extent `size`.
std::int32_t Edge(const Axis& axis, std::uint8_t flags, std::int32_t offset, std::int32_t size) {
  std::uint8_t choice = flags & axis.mask;
  if (choice == axis.centre) return offset + size / 2;
  if (choice == axis.nearEdge) return offset;
  if (choice == axis.farEdge) return size + offset;
  return 0;
}

// The parent's client area: left and top are 0, right and bottom its size.
QSize ParentClientSize(const QWidget* control) {
  const QWidget* parent = control->parentWidget();
  return parent != nullptr ? parent->size() : QSize(0, 0);
}

}  // namespace

void ControlAnchor::AttachAnchor(QWidget* control) { window_ = control; }

QWidget* ControlAnchor::AnchorWindow() const { return HasLiveWindow(window_) ? window_ : nullptr; }

void ControlAnchor::SetMoveAnchor(unsigned flags) {
  QWidget* window = AnchorWindow();
  auto byte = static_cast<std::uint8_t>(flags);
  if (window == nullptr || byte == 0) return;
  topLeftAnchor = byte;
  QSize client = ParentClientSize(window);
  QRect rect = window->geometry();
  offsetLeft = Offset(kHorizontal, topLeftAnchor, rect.left(), 0, client.width());
  offsetTop = Offset(kVertical, topLeftAnchor, rect.top(), 0, client.height());
}

void ControlAnchor::SetSizeAnchor(unsigned flags1, unsigned flags2) {
  QWidget* window = AnchorWindow();
  auto first = static_cast<std::uint8_t>(flags1);
  auto second = static_cast<std::uint8_t>(flags2);
  if (window == nullptr || first == 0 || second == 0) return;
  topLeftAnchor = first;
  bottomRightAnchor = second;
  QSize client = ParentClientSize(window);
  QRect rect = window->geometry();
  // Exclusive right and bottom edges, as the platform's rectangles have them.
  offsetLeft = Offset(kHorizontal, topLeftAnchor, rect.left(), 0, client.width());
  offsetTop = Offset(kVertical, topLeftAnchor, rect.top(), 0, client.height());
  offsetRight =
      Offset(kHorizontal, bottomRightAnchor, rect.left() + rect.width(), 0, client.width());
  offsetBottom =
      Offset(kVertical, bottomRightAnchor, rect.top() + rect.height(), 0, client.height());
}

void ControlAnchor::MoveByAnchor(int cx, int cy) {
  QWidget* window = AnchorWindow();
  if (window == nullptr || topLeftAnchor == 0) return;
  window->move(Edge(kHorizontal, topLeftAnchor, offsetLeft, cx),
               Edge(kVertical, topLeftAnchor, offsetTop, cy));
}

void ControlAnchor::SizeByAnchor(int cx, int cy) {
  QWidget* window = AnchorWindow();
  if (window == nullptr || topLeftAnchor == 0 || bottomRightAnchor == 0) return;
  std::int32_t x1 = Edge(kHorizontal, topLeftAnchor, offsetLeft, cx);
  std::int32_t y1 = Edge(kVertical, topLeftAnchor, offsetTop, cy);
  std::int32_t y2 = Edge(kVertical, bottomRightAnchor, offsetBottom, cy);
  std::int32_t x2 = Edge(kHorizontal, bottomRightAnchor, offsetRight, cx);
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
