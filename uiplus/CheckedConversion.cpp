/*
 * Integer conversions that return nullopt instead of a wrong number.
 */
#include "CheckedConversion.h"

#include <limits>

#include "DecimalText.h"

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  // "+5" is parsed as "5"; "+-5" keeps its plus, since stripping it would leave a valid -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  return ParseDecimal<std::int32_t>(text);
}

std::optional<std::int32_t> NarrowToInt32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}
