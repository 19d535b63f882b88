#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

class File;

// SHA-256 fed piece by piece; the digest in lower-case hex.
class Sha256 {
 public:
  Sha256();
  void Add(const void* bytes, std::size_t count);
  void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
  // The digest of what was added so far; more may be added after.
  std::string HexDigest() const;

 private:
  alignas(16) std::array<unsigned char, 128> state_;  // crypto_hash_sha256_state
};

// The digest of the first `length` bytes of the open file, read from its start;
// false when it holds fewer, cannot be read, or `stop` is requested on the way.
bool HashFilePrefix(File& file, std::uint64_t length, std::string& hexDigest,
                    std::stop_token stop = {});
