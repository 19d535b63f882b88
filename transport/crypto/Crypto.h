#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// The program's cryptography: random bytes, digests, sealed boxes between two
// key pairs and secret boxes under one key. Only this folder calls the library
// underneath.

inline constexpr std::size_t kKeyBytes = 32;
using PublicKey = std::array<unsigned char, kKeyBytes>;
using SecretKey = std::array<unsigned char, kKeyBytes>;

// False when the library cannot start (no random source); nothing below may
// be used then.
bool CryptoReady();

// From the system's random source.
void RandomBytes(void* out, std::size_t size);
// `size` random bytes as lower-case hex.
std::string RandomHex(std::size_t size);
// Overwrites memory that held a secret, in a way the compiler cannot leave out.
void WipeBytes(void* bytes, std::size_t size);

// Lower-case hex of the bytes.
std::string HexText(const void* bytes, std::size_t size);
// SHA-512 of the parts, one after the other.
std::array<unsigned char, 64> Sha512Digest(std::initializer_list<std::string_view> parts);
// The unkeyed BLAKE2b digest of `size` bytes (16 to 64) of the bytes, in hex.
std::string Blake2bHex(std::string_view bytes, std::size_t size);
// A public key or secret key as bytes for the functions above.
inline std::string_view KeyBytes(const std::array<unsigned char, kKeyBytes>& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// The X25519 public key of a secret key; nothing for the rare secret that gives none.
std::optional<PublicKey> PublicKeyOf(const SecretKey& secret);

// A random 24-byte nonce followed by the box (X25519, XSalsa20-Poly1305) of
// `plain` from `sender` to `receiver`; nothing for a receiver key that gives no
// shared secret.
std::optional<std::string> SealBox(std::string_view plain, const PublicKey& receiver,
                                   const SecretKey& sender);
// What SealBox sealed; nothing unless `sender` sealed it for `receiver` and it
// is unchanged.
std::optional<std::string> OpenBox(std::string_view sealed, const PublicKey& sender,
                                   const SecretKey& receiver);

// A random 24-byte nonce followed by the secret box (XSalsa20-Poly1305) of
// `plain` under `key`.
std::string SealSecretBox(std::string_view plain, const SecretKey& key);
// What SealSecretBox sealed under `key`; nothing for another key or a changed box.
std::optional<std::string> OpenSecretBox(std::string_view sealed, const SecretKey& key);
