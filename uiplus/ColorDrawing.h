#pragma once

#include <cstdint>

#include "Geometry.h"

class QPainter;

ArgbColor GetColor(std::uint8_t alpha, ColorRef color);
// The foreground over the background by the foreground's alpha, per channel
// with truncating integer arithmetic.
ColorRef Blend(ColorRef background, ArgbColor foreground);
// Fills the rectangle spanned by a and b with the colour at `alpha`,
// composited source-over. Nothing happens without a painter.
void DrawTransRect(QPainter* painter, const Point& a, const Point& b, std::uint8_t alpha,
                   ColorRef color);
