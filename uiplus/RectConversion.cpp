/*
 * Builds rectangles from corners and converts between the integer form, which holds four edges,
 * and the float form, which holds a position and a size.
 */
#include "RectConversion.h"

#include <algorithm>
#include <cmath>

Rect GetRect(const Point& a, const Point& b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

RectF GetRectF(PointF a, PointF b) {
  return {a.X < b.X ? a.X : b.X, a.Y < b.Y ? a.Y : b.Y, std::fabs(a.X - b.X), std::fabs(a.Y - b.Y)};
}

Rect RectFToRect(const RectF& r) {
  auto truncate = [](double value) { return static_cast<std::int32_t>(std::trunc(value)); };
  // The far edge is truncated, not the size: X 0.6 with Width 1.6 gives left 0 and right 2.
  return {truncate(r.X), truncate(r.Y), truncate(static_cast<double>(r.X) + r.Width),
          truncate(static_cast<double>(r.Y) + r.Height)};
}

RectF RectToRectF(const Rect& r) {
  return {static_cast<float>(r.left), static_cast<float>(r.top),
          static_cast<float>(r.right - r.left), static_cast<float>(r.bottom - r.top)};
}
