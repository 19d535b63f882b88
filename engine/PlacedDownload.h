#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "File.h"
#include "ResumeRecordFile.h"
#include "TransferHeaders.h"

// The asker's side of a download with the transfer extension: each chunk is
// written at its place in a work file in Down, the file takes the place of
// Down/<name> only when its size and SHA-256 are the owner's, and what does
// not complete is kept as Down/<name>.partial (or the first free numbered
// name) with a resume record, so that the next request asks only for the
// rest. The work file has a record of its own while it is used, so that a
// download cut off by a killed process is taken up too. The owner's numbers
// size nothing before they are checked: a chunk must give the listed size, or
// without a list at most kMaxUnlistedSize.
class PlacedDownload {
 public:
  // The largest file taken when the file list does not give the size: 16 GiB.
  static constexpr std::uint64_t kMaxUnlistedSize = std::uint64_t{16} << 30;
  // The largest chunk offered: its mail stays within what a fetch reads.
  static const std::uint64_t kLargestChunkTaken;

  PlacedDownload(std::string startFolder, std::string peer, std::string name,
                 std::optional<std::uint64_t> listedSize);

  // Opens the work file with what an earlier download of this file from this
  // peer left; false when it cannot be opened (its message shown).
  bool Begin();
  // The FileRequest's offer: this transfer's id, the window, the part kept.
  // Asked again, it offers what is kept by then under a new id.
  TransferOffer Offer(std::uint32_t window);

  enum class Taken {
    Stored,     // written at its place: acknowledge
    Duplicate,  // already there: acknowledge again, the first one was lost
    Invalid,    // not a chunk of this file at a place that fits: drop
    Failed,     // could not be written: the download has failed
  };
  Taken TakeChunk(const ChunkPlace& place, std::string_view base64Text);
  // The same for a chunk whose bytes are known already.
  Taken TakeChunkBytes(const ChunkPlace& place, std::string_view bytes);
  const std::string& Id() const { return id_; }
  // Bytes of the file that are there.
  std::uint64_t Received() const { return received_; }

  enum class Ending { Complete, WrongSize, WrongHash, Failed, Stopped };
  // Checks the work file against the end mark; a Complete one can be
  // installed. Stopped when `stop` cut the check short.
  Ending Finish(const TransferEnd& end, std::stop_token stop);
  // Puts the checked file at Down/<name>, or at the first free numbered name
  // when a file is there; its path, or nothing when it cannot.
  std::optional<std::string> Install();
  // Keeps what arrived as a part in Down, with its resume record when
  // `resumable`; the path of the part, or nothing when nothing was kept.
  std::optional<std::string> Keep(bool resumable);
  // The plain exchange took over: the work file goes back to a part as Begin
  // found it, or away when it held nothing.
  std::optional<std::string> Shelve() { return Keep(true); }
  // The plain exchange brought the file or a part of its own: nothing of this one stays.
  void Discard();

 private:
  // Invalid, Failed or Duplicate for a chunk that is not to be stored; the
  // first chunk sets the transfer's size and start.
  std::optional<Taken> Refused(const ChunkPlace& place);
  // Writes a chunk's decoded bytes at its place; Invalid when they do not fit it.
  Taken Store(const ChunkPlace& place, const void* bytes, std::size_t length);
  // Moves the work file (and its record) of another download to that one's .partial.
  void SetAsideOtherDownload();
  // The work file an older version left beside Down becomes this one's.
  void TakeUpOlderWorkFile();
  bool TakeUpKeptPart();
  bool TakesSize(std::uint64_t size) const;
  std::uint64_t Contiguous() const;
  void RecordProgress();
  bool Reset();

  const std::string startFolder_;
  const std::string peer_;
  const std::string name_;
  const std::optional<std::uint64_t> listedSize_;
  const std::string workPath_;
  File work_;
  std::string id_;
  ResumeRecord record_;
  bool resumeOffered_ = false;
  bool started_ = false;  // a chunk of this transfer has come
  std::uint64_t start_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t chunk_ = kChunkSize;  // as the owner chose it
  std::vector<bool> have_;
  std::uint64_t received_ = 0;
};
