/*
 * Hashes a file in one pass, then serves its chunks from disk while a second hash follows what is
 * read. The order is Hash once, SendFrom, ReadChunk for each chunk, and SentBytes to compare the
 * two hashes.
 */
#include "OwnerFile.h"

#include <vector>

#include "ExchangeKind.h"

OwnerFile::Hashed OwnerFile::Hash(const std::string& path, std::uint64_t prefixLength,
                                  std::stop_token stop) {
  if (!OpenFile(file_, path, File::Mode::Read)) return Hashed::CannotOpen;
  Sha256 hash;
  std::vector<unsigned char> buffer(kChunkSize);
  for (;;) {
    if (stop.stop_requested()) return Hashed::Stopped;
    std::int64_t read = file_.Read(buffer.data(), buffer.size());
    if (read < 0) {
      ShowFileError(file_);
      return Hashed::CannotRead;
    }
    if (read == 0) break;
    const auto count = static_cast<std::uint64_t>(read);
    if (prefixLength > size_ && prefixLength <= size_ + count) {
      // The copy is taken before this buffer is added, so a prefix may end inside it: after 100
      // bytes, a buffer of 100 and a prefix of 120 add 20 to the copy.
      atPrefix_ = hash;
      atPrefix_.Add(buffer.data(), static_cast<std::size_t>(prefixLength - size_));
      prefixSha256_ = atPrefix_.HexDigest();
    }
    hash.Add(buffer.data(), static_cast<std::size_t>(count));
    size_ += count;
    if (count < buffer.size()) break;
  }
  sha256_ = hash.HexDigest();
  changedAt_ = file_.ChangedAt();
  return Hashed::Yes;
}

std::uint64_t OwnerFile::ChunkCount() const { return (size_ + chunkSize_ - 1) / chunkSize_; }

void OwnerFile::SendFrom(std::uint64_t offset) {
  // A resume goes on from the prefix's hash state, because the digest is compared with that of the
  // whole file.
  sent_ = offset == 0 ? Sha256() : atPrefix_;
  // Rounded up for a resume at the end of the file: 250 of 250 bytes in chunks of 100 gives 3, the
  // chunk count, so nothing is left to read.
  nextFirstRead_ = (offset + chunkSize_ - 1) / chunkSize_;
}

std::optional<std::string> OwnerFile::ReadChunk(std::uint64_t index) {
  const std::uint64_t offset = index * chunkSize_;
  if (offset >= size_) return std::nullopt;
  // Cheaper than reading a chunk the end would find changed anyway.
  if (file_.Length() != size_ || file_.ChangedAt() != changedAt_) {
    changed_ = true;
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize_, size_ - offset)),
                    '\0');
  if (!file_.Seek(offset)) return std::nullopt;
  std::int64_t read = file_.Read(bytes.data(), bytes.size());
  if (read < 0) ShowFileError(file_);
  if (read != static_cast<std::int64_t>(bytes.size())) {
    changed_ = true;
    return std::nullopt;
  }
  // A chunk read again for a resend is not added twice. First reads must come in index order, or
  // the hash stops advancing.
  if (index == nextFirstRead_) {
    sent_.Add(bytes);
    ++nextFirstRead_;
  }
  return bytes;
}

OwnerFile::Sent OwnerFile::SentBytes() const {
  if (changed_) return Sent::Changed;
  if (nextFirstRead_ < ChunkCount()) return Sent::Partly;
  return sent_.HexDigest() == sha256_ ? Sent::AsHashed : Sent::Changed;
}
