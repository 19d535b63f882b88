#pragma once

#include <cstdint>

// Value types of the window-state and drawing helpers.

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct PointF {
  float X = 0;
  float Y = 0;
};

struct RectF {
  float X = 0;
  float Y = 0;
  float Width = 0;
  float Height = 0;
};

// Red in bits 0-7, green 8-15, blue 16-23, bits 24-31 zero.
using ColorRef = std::uint32_t;
// Blue in bits 0-7, green 8-15, red 16-23, alpha 24-31.
using ArgbColor = std::uint32_t;

constexpr ColorRef MakeColorRef(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return red | (static_cast<ColorRef>(green) << 8) | (static_cast<ColorRef>(blue) << 16);
}

// A window's placement as the profile stores it.
struct WindowPlacement {
  std::uint32_t length = 44;
  std::uint32_t flags = 0;
  std::uint32_t showCmd = 1;  // 1 normal, 2 minimised, 3 maximised
  Point ptMinPosition{-1, -1};
  Point ptMaxPosition{-1, -1};
  Rect rcNormalPosition;
};
