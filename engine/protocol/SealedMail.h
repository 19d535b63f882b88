#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IdentityKey.h"

// What a sealed exchange mail carries inside its seal. On the wire such a mail
// has the kind's Subject marker, the header line "X-Quillcourier-Sealed: 1"
// and as body the base64 text (lines of 76) of a 24-byte random nonce followed
// by crypto_box_easy (X25519, XSalsa20-Poly1305) from the sender's secret key
// to the receiver's public key of this text:
//   "From: " sender CR LF "To: " receiver CR LF "Subject: " marker CR LF
//   "Sent: " milliseconds since 1970 UTC, higher in each mail of a sender CR LF
//   ["Body: base64" CR LF]  the body's base64 lines travel as their bytes
//   any extension header lines "Name: value" CR LF
//   CR LF
//   the body as a plain copy would put it on the wire (ISO-2022-JP for text kinds)
struct SealedContent {
  bool operator==(const SealedContent&) const = default;
  std::string from;
  std::string to;
  std::string subject;
  std::vector<std::string> headers;  // "Name: value", without line ends
  std::string body;
  // Tells a mail sent again from a new one; none in a mail of the first sealed
  // format, which had no such line.
  std::optional<std::int64_t> sent;
  // Of a body sealed as its bytes ("Body: base64"): those bytes, which `body`
  // gives in the lines of a chunk mail; else empty. Not written: `body` is.
  std::string chunkBytes = {};
};

inline constexpr const char* kSealedHeaderName = "X-Quillcourier-Sealed";
inline constexpr const char* kSealedHeaderLine = "\r\nX-Quillcourier-Sealed: 1";

// The text inside the seal, and back; nothing for a text that lacks From, To
// or Subject, names one of them or Sent twice, or has a Sent that is no number.
std::string SealedText(const SealedContent& content);
std::optional<SealedContent> ParseSealedText(const std::string& text);

// The wire body of the sealed content; nothing for a receiver key that gives no secret.
std::optional<std::string> SealBody(const SealedContent& content, const PublicKey& receiver,
                                    const IdentityKey& sender);

// Nothing unless the body was sealed by the holder of `sender`'s secret key
// for `receiver` and holds a complete content.
std::optional<SealedContent> OpenBody(const std::string& wireBody, const PublicKey& sender,
                                      const IdentityKey& receiver);
