#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "ExchangeKind.h"
#include "File.h"
#include "Sha256.h"

// The file an owner serves, read in place: hashed once before the first chunk,
// then each chunk read from the file when it goes out. The bytes read the first
// time, in order, are hashed again, so that at the end it is known whether what
// was sent is the file that was hashed.
class OwnerFile {
 public:
  enum class Hashed { Yes, CannotOpen, CannotRead, Stopped };
  enum class Sent { Partly, AsHashed, Changed };

  // Chunks of `chunkSize` bytes, the last one shorter.
  explicit OwnerFile(std::uint64_t chunkSize = kChunkSize) : chunkSize_(chunkSize) {}

  // Opens the file and reads it through: its size and SHA-256, and the SHA-256
  // of its first `prefixLength` bytes when it holds that many. A file that cannot
  // be opened or read has shown its message; a stop ends the reading.
  Hashed Hash(const std::string& path, std::uint64_t prefixLength, std::stop_token stop);

  std::uint64_t Size() const { return size_; }
  const std::string& Sha256Hex() const { return sha256_; }
  const std::string& PrefixSha256Hex() const { return prefixSha256_; }
  std::uint64_t ChunkCount() const;

  // The chunks go out from `offset` on: 0, or the prefix length asked of Hash.
  void SendFrom(std::uint64_t offset);
  // Chunk `index` as the file holds it now; nothing when the file no longer
  // holds all of it, was changed since it was hashed (its size or time of change
  // differs) or cannot be read (its message shown).
  std::optional<std::string> ReadChunk(std::uint64_t index);
  // Whether the chunks read so far, each the first time, are the hashed file's
  // from the start of sending to its end.
  Sent SentBytes() const;

 private:
  const std::uint64_t chunkSize_;
  File file_;
  std::uint64_t size_ = 0;
  std::int64_t changedAt_ = 0;  // when hashed
  std::string sha256_;
  std::string prefixSha256_;
  Sha256 atPrefix_;
  Sha256 sent_;
  std::uint64_t nextFirstRead_ = 0;
  bool changed_ = false;
};
