/*
 * Keeps just the secret half of a key pair on disk and recomputes the public half at each read,
 * and turns public keys into base64 text and back.
 */
#include "IdentityKey.h"

#include "KeyFile.h"

std::string IdentityKeyPath() {
  const std::string folder = KeyFolder();
  return folder.empty() ? folder : folder + "/identity.key";
}

bool ReadOrCreateIdentityKey(const std::string& path, IdentityKey& key) {
  // A repeated call returns 1, not an error, so only a negative result fails.
  if (sodium_init() < 0) return false;
  if (!ReadOrCreateKeyFile(
          path, key.secretKey.data(), key.secretKey.size(),
          [](unsigned char* fresh, std::size_t size) { randombytes_buf(fresh, size); })) {
    return false;
  }
  return crypto_scalarmult_base(key.publicKey.data(), key.secretKey.data()) == 0;
}

std::string PublicKeyText(const PublicKey& key) {
  char text[sodium_base64_ENCODED_LEN(crypto_box_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return text;
}

std::optional<PublicKey> ParsePublicKey(const std::string& text) {
  PublicKey key;
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without failing, so trailing
  // text is caught by comparing that pointer with the text's end.
  if (text.empty() ||
      sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != key.size() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return key;
}
