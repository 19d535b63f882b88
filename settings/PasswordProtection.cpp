#include "PasswordProtection.h"

#include <cstring>

#include "ByteBuffer.h"
#include "PasswordKey.h"

namespace {

constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacSize = crypto_secretbox_MACBYTES;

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
    stored = Base64Text(std::string_view(reinterpret_cast<const char*>(sealed.data), size));
  }
  sodium_memzero(key.data(), key.size());
  return stored;
}

std::string UnprotectPassword(const std::string& storedForm) {
  std::optional<std::string> bytes = Base64Bytes(storedForm);
  if (storedForm.empty() || sodium_init() < 0 || !bytes || bytes->size() < kNonceSize + kMacSize) {
    return std::string();
  }
  const auto* sealed = reinterpret_cast<const unsigned char*>(bytes->data());
  PasswordKey key;
  if (!ReadPasswordKey(key)) return std::string();
  std::string password(bytes->size() - kNonceSize - kMacSize, '\0');
  const bool opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                                 sealed + kNonceSize, bytes->size() - kNonceSize,
                                                 sealed, key.data()) == 0;
  sodium_memzero(key.data(), key.size());
  return opened ? password : std::string();
}
