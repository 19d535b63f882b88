/*
 * Computes SHA-256 digests with libsodium, of bytes added piece by piece or of the beginning of a
 * file.
 */
#include "Sha256.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "Crypto.h"
#include "File.h"

// The class holds the library's state as 128 raw bytes; the build stops here if that state ever
// needs more.
static_assert(sizeof(crypto_hash_sha256_state) <= 128);

namespace {

crypto_hash_sha256_state* StateOf(std::array<unsigned char, 128>& bytes) {
  return reinterpret_cast<crypto_hash_sha256_state*>(bytes.data());
}

}  // namespace

Sha256::Sha256() { crypto_hash_sha256_init(StateOf(state_)); }

void Sha256::Add(const void* bytes, std::size_t count) {
  crypto_hash_sha256_update(StateOf(state_), static_cast<const unsigned char*>(bytes), count);
}

// Finishing uses up a state, so it is done on a copy and state_ can take more bytes.
std::string Sha256::HexDigest() const {
  std::array<unsigned char, 128> copy = state_;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(StateOf(copy), digest);
  return HexText(digest, sizeof digest);
}

// hexDigest is set only on success. A length of 0 reads nothing and gives the digest of no bytes.
bool HashFilePrefix(File& file, std::uint64_t length, std::string& hexDigest,
                    std::stop_token stop) {
  if (!file.Seek(0)) return false;
  Sha256 hash;
  std::vector<unsigned char> piece(1024 * 1024);
  for (std::uint64_t left = length; left > 0;) {
    if (stop.stop_requested()) return false;
    // 2.5 MiB are read as 1, 1 and 0.5 MiB.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    std::int64_t read = file.Read(piece.data(), want);
    if (read != static_cast<std::int64_t>(want)) return false;
    hash.Add(piece.data(), want);
    left -= want;
  }
  hexDigest = hash.HexDigest();
  return true;
}
