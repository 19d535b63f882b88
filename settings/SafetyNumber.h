#pragma once

#include <string>

#include "IdentityKey.h"

// Numbers for people to compare, by phone or face to face: eight groups of
// five digits, "12345 67890 ...".

// The own public key's fingerprint.
std::string KeyFingerprint(const PublicKey& key);

// The digest of both public keys, the same whichever side forms it.
std::string SafetyNumber(const PublicKey& one, const PublicKey& other);

// Whether the typed text is the number: its digits, with any blanks or
// hyphens between them.
bool IsSameNumber(const std::string& typed, const std::string& number);
