#include "ChunkSizes.h"

#include <algorithm>

#include "ExchangeKind.h"

namespace {

// Header lines of ours, the servers' Received, Return-Path and Delivered-To,
// and the seal's nonce, tag and inner lines, with room to spare.
constexpr std::uint64_t kMailAllowance = 8192;

}  // namespace

std::uint64_t ChunkMailBytes(std::uint64_t chunkSize) {
  const std::uint64_t text = (chunkSize + 2) / 3 * 4;
  const std::uint64_t lines = (text + kChunkLineLength - 1) / kChunkLineLength;
  return text + 2 * lines + kMailAllowance;
}

std::uint64_t LargestChunkFor(std::uint64_t mailBytes) {
  // Upwards from the estimate below, which the line ends make a little high.
  const std::uint64_t estimate = mailBytes / 4 * 3 / kChunkSize;
  std::uint64_t chunks = std::max<std::uint64_t>(estimate, 1);
  while (chunks > 1 && ChunkMailBytes(chunks * kChunkSize) > mailBytes) --chunks;
  return chunks * kChunkSize;
}

bool IsChunkSize(std::uint64_t chunkSize) {
  return chunkSize >= kChunkSize && chunkSize % kChunkSize == 0;
}

std::uint64_t AgreedChunkSize(const TransferOffer& offer, std::uint64_t cap) {
  if (!offer.maxChunk) return kChunkSize;
  std::uint64_t chunks = std::max<std::uint64_t>(std::min(*offer.maxChunk, cap) / kChunkSize, 1);
  const std::uint64_t kept = offer.resumeOffset;
  if (kept % kChunkSize == 0 && kept < offer.resumeSize) {
    while (chunks > 1 && kept / kChunkSize % chunks != 0) --chunks;
  }
  return chunks * kChunkSize;
}
