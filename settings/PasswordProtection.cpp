#include "PasswordProtection.h"

#include <cstring>

#include "ByteBuffer.h"
#include "PasswordKey.h"

namespace {

constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacSize = crypto_secretbox_MACBYTES;

std::string EncodeBase64(const ByteBuffer& bytes) {
  ByteBuffer text;
  Base64Encode(text, bytes);
  const std::size_t length = 4 * ((static_cast<std::size_t>(bytes.size) + 2) / 3);
  return text.data != nullptr ? std::string(reinterpret_cast<char*>(text.data), length)
                              : std::string();
}

bool DecodeBase64(const std::string& text, ByteBuffer& bytes) {
  ByteBuffer in;
  if (!in.Allocate(static_cast<std::int32_t>(text.size()))) return false;
  std::memcpy(in.data, text.data(), text.size());
  Base64Decode(bytes, in);
  // The decoder skips what it does not know; only the canonical text of the
  // decoded bytes is valid.
  return bytes.data != nullptr && EncodeBase64(bytes) == text;
}

}  // namespace

std::optional<std::string> ProtectPassword(const std::string& password) {
  PasswordKey key;
  if (sodium_init() < 0 || !ReadOrCreatePasswordKey(key)) return std::nullopt;
  ByteBuffer sealed;
  const std::size_t size = kNonceSize + kMacSize + password.size();
  std::optional<std::string> stored;
  if (sealed.Allocate(static_cast<std::int32_t>(size))) {
    randombytes_buf(sealed.data, kNonceSize);
    crypto_secretbox_easy(sealed.data + kNonceSize,
                          reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                          sealed.data, key.data());
    stored = EncodeBase64(sealed);
  }
  sodium_memzero(key.data(), key.size());
  return stored;
}

std::string UnprotectPassword(const std::string& storedForm) {
  ByteBuffer sealed;
  if (storedForm.empty() || sodium_init() < 0 || !DecodeBase64(storedForm, sealed) ||
      static_cast<std::size_t>(sealed.size) < kNonceSize + kMacSize) {
    return std::string();
  }
  PasswordKey key;
  if (!ReadPasswordKey(key)) return std::string();
  std::string password(sealed.size - kNonceSize - kMacSize, '\0');
  const bool opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                                 sealed.data + kNonceSize, sealed.size - kNonceSize,
                                                 sealed.data, key.data()) == 0;
  sodium_memzero(key.data(), key.size());
  return opened ? password : std::string();
}
