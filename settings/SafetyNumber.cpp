#include "SafetyNumber.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "Crypto.h"
#include "TextUtil.h"

namespace {

// The number's format; a new derivation gets a new version.
constexpr std::string_view kVersion("\0\1", 2);
// As many rounds as the established messenger design makes: finding a key
// whose half matches one shown costs 2^100 times this.
constexpr int kIterations = 5200;
constexpr std::size_t kGroups = 6;
constexpr std::size_t kBytesPerGroup = 5;

std::string DigitsOf(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

}  // namespace

std::string SafetyNumberHalf(const PublicKey& key, const std::string& address) {
  const std::string name = LowerAscii(address);
  std::array<unsigned char, 64> hash = Sha512Digest({kVersion, KeyBytes(key), name, KeyBytes(key)});
  for (int i = 1; i < kIterations; ++i) {
    const std::string_view last(reinterpret_cast<const char*>(hash.data()), hash.size());
    hash = Sha512Digest({last, KeyBytes(key)});
  }
  // Five bytes give a 40-bit number; its last five decimal digits are near uniform.
  std::string number;
  for (std::size_t group = 0; group < kGroups; ++group) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kBytesPerGroup; ++i) {
      value = value << 8 | hash[group * kBytesPerGroup + i];
    }
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(value % 100000));
    if (!number.empty()) number += ' ';
    number += digits;
  }
  return number;
}

std::string SafetyNumber(const PublicKey& own, const std::string& ownAddress, const PublicKey& peer,
                         const std::string& peerAddress) {
  const std::string ours = SafetyNumberHalf(own, ownAddress);
  const std::string theirs = SafetyNumberHalf(peer, peerAddress);
  return ours < theirs ? ours + " " + theirs : theirs + " " + ours;
}

bool IsSameNumber(const std::string& typed, const std::string& number) {
  bool onlyDigitsAndGaps = std::all_of(typed.begin(), typed.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '\t';
  });
  return onlyDigitsAndGaps && !typed.empty() && DigitsOf(typed) == DigitsOf(number);
}
