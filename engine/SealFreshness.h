#pragma once

#include <cstdint>
#include <string>

#include "PeerKeyFile.h"

// What tells a sealed mail sent again from a new one. Each sealed mail carries
// its sender's stamp, higher in each mail; the receiver takes a stamp once.
// Mails of one exchange may come in any order (chunks go side by side over
// connections of their own), so the stamps taken are kept as a window, not
// as one highest value.

// How long a sealed mail may have been on its way: an older one is not taken,
// so that a lost memory lets in again only what is younger.
inline constexpr std::int64_t kSealedMailLifetime = 30LL * 24 * 60 * 60 * 1000;
// Stamps kept per peer: a mail that comes after this many later ones is not taken.
inline constexpr std::size_t kStampsKept = 512;
// File request ids kept per peer.
inline constexpr std::size_t kTransfersKept = 64;
// How far ahead of its stamps a sender records what it may have used, so that
// it writes the memory once per this span, not once per mail.
inline constexpr std::int64_t kStampReservation = 10 * 60 * 1000;

// Takes the stamp of a mail that opened at `now` (both in milliseconds since
// 1970): false for one taken before, at or below the floor, or too old.
bool TakeStamp(SealMemory& memory, std::int64_t sent, std::int64_t now);

// Takes the id of a file request: false for one taken before.
bool TakeTransfer(SealMemory& memory, const std::string& id);
