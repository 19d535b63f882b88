#pragma once

#include <optional>
#include <string>

#include "IdentityKey.h"

// The body of a KeyOffer mail: "offer" or "answer", CR LF, and the sender's
// public key as base64. An offer asks for the receiver's key in return; an
// answer does not, so that two copies never answer each other for ever.
struct KeyOfferBody {
  bool answer = false;
  PublicKey key{};
};

std::string KeyOfferText(const KeyOfferBody& offer);

// Nothing when the body is not an offer or an answer with a key.
std::optional<KeyOfferBody> ParseKeyOffer(const std::string& body);
