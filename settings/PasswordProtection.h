#pragma once

#include <optional>
#include <string>

// The stored form of the password: Base64 of a libsodium secretbox (nonce
// followed by ciphertext) under the user's own key, so that only the same
// user on the same system can read it back.

// Nothing when no key can be read or made.
std::optional<std::string> ProtectPassword(const std::string& password);

// The password; empty when the stored form does not decode or authenticate
// (another user's file, a changed or lost key, a tampered value).
std::string UnprotectPassword(const std::string& storedForm);
