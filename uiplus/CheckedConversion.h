#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Decimal text to a 32-bit integer: optional sign and digits only, nothing
// else, and the value must fit; anything else gives no value.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// A 64-bit value cut to 32 bits is refused rather than wrapped.
std::optional<std::int32_t> NarrowToInt32(std::int64_t value);
