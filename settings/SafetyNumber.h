#pragma once

#include <string>

#include "IdentityKey.h"

// Numbers for people to compare, by phone or face to face. Each party's half
// is 30 digits in six groups of five, derived from its own key and address
// alone, so that one half compared already tells a key apart; the safety
// number of a pair is both halves, the smaller first, the same on both sides.

// One party's half: an iterated SHA-512 over a version, the key and the
// address (letter case ignored).
std::string SafetyNumberHalf(const PublicKey& key, const std::string& address);

// Both halves, 60 digits in twelve groups.
std::string SafetyNumber(const PublicKey& own, const std::string& ownAddress, const PublicKey& peer,
                         const std::string& peerAddress);

// Whether the typed text is the number: its digits, with any blanks or
// hyphens between them.
bool IsSameNumber(const std::string& typed, const std::string& number);
