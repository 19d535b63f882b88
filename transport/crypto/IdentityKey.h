#pragma once

#include <optional>
#include <string>

#include "Crypto.h"

// The user's long-term key pair of one own address, for sealing exchanges with
// peers. Only the secret key is kept: 32 bytes in a key file beside the
// password key, mode 0600; the public key is derived from it. The secret never
// leaves this record: no text form of it exists.
struct IdentityKey {
  PublicKey publicKey{};
  SecretKey secretKey{};

  IdentityKey() = default;
  IdentityKey(const IdentityKey&) = delete;
  IdentityKey& operator=(const IdentityKey&) = delete;
  ~IdentityKey() { WipeBytes(secretKey.data(), secretKey.size()); }
};

// The key file of the own address `email` in `folder`: "identity-" and the
// address in small letters, with every byte but letters, digits and ".@_+-"
// written as %XX, then ".key". Empty without a folder or an address.
std::string IdentityKeyPathIn(const std::string& folder, const std::string& email);
// The same in the user's key folder.
std::string IdentityKeyPath(const std::string& email);

// Reads the key pair from `path`, making it first when there is no file. The
// first address without a key of its own takes over the one identity.key of
// earlier versions in the same folder, so that its confirmed peers keep it.
// False when the key can be neither read nor made; `problem` then says why and
// how to mend it (Shift_JIS).
bool ReadOrCreateIdentityKey(const std::string& path, IdentityKey& key,
                             std::string* problem = nullptr);

// A public key as the standard base64 text of its 32 bytes, and back.
std::string PublicKeyText(const PublicKey& key);
std::optional<PublicKey> ParsePublicKey(const std::string& text);
