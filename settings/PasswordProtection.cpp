/*
 * Seals a password under the user's key file and opens it again, wiping the key after each use.
 */
#include "PasswordProtection.h"

#include "Base64.h"
#include "Crypto.h"
#include "PasswordKey.h"

std::optional<std::string> ProtectPassword(const std::string& password) {
  PasswordKey key;
  if (!CryptoReady() || !ReadOrCreatePasswordKey(key)) return std::nullopt;
  const std::string stored = Base64Text(SealSecretBox(password, key));
  WipeBytes(key.data(), key.size());
  return stored;
}

std::string UnprotectPassword(const std::string& storedForm) {
  std::optional<std::string> sealed = Base64Bytes(storedForm);
  if (storedForm.empty() || !CryptoReady() || !sealed) return std::string();
  PasswordKey key;
  // Only reads the key and does not make one: a fresh key could not open what an earlier one
  // sealed.
  if (!ReadPasswordKey(key)) return std::string();
  std::optional<std::string> password = OpenSecretBox(*sealed, key);
  WipeBytes(key.data(), key.size());
  return password.value_or(std::string());
}
