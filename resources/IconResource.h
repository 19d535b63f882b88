#pragma once

#include <span>

// Icon images embedded as Qt resources: one PNG per size.
struct IconImage {
  int size;          // pixels, square
  const char* path;  // Qt resource path
};

inline constexpr unsigned kIdApplicationIcon = 128;

// Empty for an unknown id.
std::span<const IconImage> FindIconImages(unsigned id);
