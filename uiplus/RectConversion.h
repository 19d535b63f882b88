#pragma once

#include "Geometry.h"

// The rectangle spanned by two corners, whichever way round they are given.
Rect GetRect(const Point& a, const Point& b);
// The same for float points; an unordered comparison (NaN) takes b's value.
RectF GetRectF(PointF a, PointF b);
// Truncates toward zero; right and bottom from the sums in double precision.
Rect RectFToRect(const RectF& r);
RectF RectToRectF(const Rect& r);
