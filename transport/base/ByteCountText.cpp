/*
 * Chooses the unit from the unrounded count, so 1023 stays in bytes and 1536 becomes "1.5 KB".
 */
#include "ByteCountText.h"

#include "DecimalText.h"
#include "TextUtil.h"

std::string ByteCountText(double bytes) {
  constexpr double kKilo = 1024;
  if (bytes < kKilo) return GetString("%.0f B", bytes);
  if (bytes < kKilo * kKilo) return GetString("%.1f KB", bytes / kKilo);
  if (bytes < kKilo * kKilo * kKilo) return GetString("%.1f MB", bytes / (kKilo * kKilo));
  return GetString("%.1f GB", bytes / (kKilo * kKilo * kKilo));
}

std::string ListedSizeText(const std::string& digits) {
  const std::optional<std::uint64_t> size = ParseDecimal<std::uint64_t>(digits);
  // Text that ParseDecimal refuses, such as an empty string or a value beyond 64 bits, is returned
  // unchanged.
  if (!size) return digits;
  return ByteCountText(static_cast<double>(*size));
}
