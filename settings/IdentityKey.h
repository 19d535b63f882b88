#pragma once

#include <sodium.h>

#include <array>
#include <optional>
#include <string>

using PublicKey = std::array<unsigned char, crypto_box_PUBLICKEYBYTES>;

// The user's long-term key pair for sealing exchanges with peers. Only the
// secret key is kept: 32 bytes in identity.key beside the password key, mode
// 0600; the public key is derived from it. The secret never leaves this
// record: no text form of it exists.
struct IdentityKey {
  PublicKey publicKey{};
  std::array<unsigned char, crypto_box_SECRETKEYBYTES> secretKey{};

  IdentityKey() = default;
  IdentityKey(const IdentityKey&) = delete;
  IdentityKey& operator=(const IdentityKey&) = delete;
  ~IdentityKey() { sodium_memzero(secretKey.data(), secretKey.size()); }
};

// Empty when there is no configuration folder for the user.
std::string IdentityKeyPath();

// Reads the key pair from `path`, making it first when there is no file.
bool ReadOrCreateIdentityKey(const std::string& path, IdentityKey& key);

// A public key as the standard base64 text of its 32 bytes, and back.
std::string PublicKeyText(const PublicKey& key);
std::optional<PublicKey> ParsePublicKey(const std::string& text);
