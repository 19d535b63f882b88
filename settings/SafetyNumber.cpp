#include "SafetyNumber.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

constexpr std::size_t kGroups = 8;
constexpr std::size_t kBytesPerGroup = 5;

// Five bytes give a 40-bit number; its last five decimal digits are near uniform.
std::string DigitGroups(std::string_view domain, const unsigned char* input, std::size_t size) {
  unsigned char digest[kGroups * kBytesPerGroup];
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof digest);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(domain.data()),
                            domain.size());
  crypto_generichash_update(&state, input, size);
  crypto_generichash_final(&state, digest, sizeof digest);
  std::string number;
  for (std::size_t group = 0; group < kGroups; ++group) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kBytesPerGroup; ++i) {
      value = value << 8 | digest[group * kBytesPerGroup + i];
    }
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(value % 100000));
    if (!number.empty()) number += ' ';
    number += digits;
  }
  return number;
}

std::string DigitsOf(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

}  // namespace

std::string KeyFingerprint(const PublicKey& key) {
  return DigitGroups("Quillcourier fingerprint", key.data(), key.size());
}

std::string SafetyNumber(const PublicKey& one, const PublicKey& other) {
  const auto& [low, high] = std::minmax(one, other);
  unsigned char both[2 * crypto_box_PUBLICKEYBYTES];
  std::copy(low.begin(), low.end(), both);
  std::copy(high.begin(), high.end(), both + low.size());
  return DigitGroups("Quillcourier safety number", both, sizeof both);
}

bool IsSameNumber(const std::string& typed, const std::string& number) {
  bool onlyDigitsAndGaps = std::all_of(typed.begin(), typed.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '\t';
  });
  return onlyDigitsAndGaps && !typed.empty() && DigitsOf(typed) == DigitsOf(number);
}
