#pragma once

#include <sodium.h>

#include <array>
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
