#pragma once

#include <cstdint>

#include "TransferHeaders.h"

// The sizes a chunk of the transfer extension may take: whole multiples of the
// plain exchange's kChunkSize, so that the whole chunks an asker keeps from
// the start are whole chunks of any size a later transfer of the file takes.

// The mail a chunk of `chunkSize` bytes travels in, on the wire and as a mail
// server hands it out: its base64 lines, the header lines, those the servers
// add, and a seal's.
std::uint64_t ChunkMailBytes(std::uint64_t chunkSize);

// The largest chunk whose mail takes at most `mailBytes`; kChunkSize at least,
// the size every copy sends.
std::uint64_t LargestChunkFor(std::uint64_t mailBytes);

// Whether a chunk of this size may be agreed.
bool IsChunkSize(std::uint64_t chunkSize);

// The owner's pick: the asker's offer or `cap` (the owner's, within what its
// SMTP server takes), whichever is smaller, in whole multiples of kChunkSize
// and never below it; kChunkSize for an asker that offers no size. A resumed
// transfer takes a size the kept part is whole chunks of, so that its chunks
// begin where the part ends.
std::uint64_t AgreedChunkSize(const TransferOffer& offer, std::uint64_t cap);
