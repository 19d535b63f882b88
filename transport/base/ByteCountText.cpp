#include "ByteCountText.h"

#include <charconv>

#include "TextUtil.h"

std::string ByteCountText(double bytes) {
  constexpr double kKilo = 1024;
  if (bytes < kKilo) return GetString("%.0f B", bytes);
  if (bytes < kKilo * kKilo) return GetString("%.1f KB", bytes / kKilo);
  if (bytes < kKilo * kKilo * kKilo) return GetString("%.1f MB", bytes / (kKilo * kKilo));
  return GetString("%.1f GB", bytes / (kKilo * kKilo * kKilo));
}

std::string ListedSizeText(const std::string& digits) {
  std::uint64_t size = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return digits;
  return ByteCountText(static_cast<double>(size));
}
