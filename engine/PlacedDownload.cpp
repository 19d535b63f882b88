/*
 * Carries one download from request to finished file. Begin opens the work file with what an
 * earlier try left, Offer asks for the rest, and for each chunk Refused checks its place before
 * Store writes it. The first chunk accepted fixes size_, start_ and chunk_, against which later
 * ones are checked, while have_ tells which chunks are there. record_.kept counts only bytes with
 * no gap before them, since a later request resumes there. Finish must return Complete before
 * Install is called.
 */
#include "PlacedDownload.h"

#include <algorithm>

#include "Base64.h"
#include "ByteBuffer.h"
#include "ChunkSizes.h"
#include "EngineFolders.h"
#include "ExchangeKind.h"
#include "MailClient.h"
#include "Sha256.h"
#include "TextUtil.h"

namespace {

// Rounds up, so that a short last chunk counts: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3, and
// an empty file gives 0.
std::uint64_t ChunkCount(std::uint64_t size, std::uint64_t chunk) {
  return (size + chunk - 1) / chunk;
}

}  // namespace

const std::uint64_t PlacedDownload::kLargestChunkTaken =
    LargestChunkFor(MailClient::kMailSizeLimit);

PlacedDownload::PlacedDownload(std::string startFolder, std::string peer, std::string name,
                               std::optional<std::uint64_t> listedSize)
    : startFolder_(std::move(startFolder)),
      peer_(std::move(peer)),
      name_(std::move(name)),
      listedSize_(listedSize),
      workPath_(PlacedWorkFilePath(startFolder_)) {}

// The order matters: another download's work file is moved away before a kept part of this one
// takes its place. When neither turns out to be ours, record_ starts with 0 kept bytes and the
// Truncate below empties the file.
bool PlacedDownload::Begin() {
  const std::string recordPath = ResumeRecordPath(workPath_);
  TakeUpOlderWorkFile();
  std::optional<ResumeRecord> live = ReadResumeRecord(recordPath);
  auto ours = [&](const std::optional<ResumeRecord>& record) {
    return record && record->name == name_ && EqualsIgnoreCase(record->peer, peer_);
  };
  if (live && !ours(live)) SetAsideOtherDownload();
  if (!ours(live) && TakeUpKeptPart()) live = ReadResumeRecord(recordPath);
  if (!OpenFile(work_, workPath_, File::Mode::Update)) return false;
  record_ = ours(live) ? *live : ResumeRecord{peer_, name_, 0, 0};
  // Only whole chunks from the start are taken up, and only those that are there.
  if (record_.kept > work_.Length() ||
      (record_.kept % kChunkSize != 0 && record_.kept != record_.size)) {
    record_.kept = 0;
  }
  if (!work_.Truncate(record_.kept)) {
    ShowFileError(work_);
    return false;
  }
  received_ = record_.kept;
  WriteResumeRecord(recordPath, record_);
  return true;
}

TransferOffer PlacedDownload::Offer(std::uint32_t window) {
  TransferOffer offer;
  offer.id = NewTransferId();
  offer.window = window;
  offer.maxChunk = kLargestChunkTaken;
  id_ = offer.id;
  // Asked again amid a download: the owner sends from the whole chunks kept on.
  started_ = false;
  resumeOffered_ = false;
  // Chunks beyond the first gap no longer count, as everything after the kept bytes is asked for
  // again.
  received_ = record_.kept;
  std::string digest;
  if (record_.kept > 0 && HashFilePrefix(work_, record_.kept, digest)) {
    offer.resumeOffset = record_.kept;
    offer.resumeSize = record_.size;
    offer.resumeSha256 = digest;
    resumeOffered_ = true;
  }
  return offer;
}

std::optional<PlacedDownload::Taken> PlacedDownload::Refused(const ChunkPlace& place) {
  if (!started_) {
    // The first chunk tells whether the owner sends the rest or the whole file.
    const std::uint64_t asked = resumeOffered_ ? record_.kept : 0;
    if (place.start != asked && place.start != 0) return Taken::Invalid;
    if (!TakesSize(place.size)) return Taken::Invalid;
    // A size it did not offer, or chunks that would not begin where the kept part ends.
    if (!IsChunkSize(place.chunk) || place.chunk > kLargestChunkTaken ||
        (place.start % place.chunk != 0 && place.start != place.size)) {
      return Taken::Invalid;
    }
    // The owner may decline the resume by starting at 0; the kept bytes are then dropped before
    // its chunks are written.
    if (place.start != asked && !Reset()) return Taken::Failed;
    size_ = place.size;
    start_ = place.start;
    chunk_ = place.chunk;
    have_.assign(ChunkCount(size_, chunk_), false);
    // Chunks before the start are there already: a start of 8 with chunks of 4 marks indices 0 and
    // 1.
    std::fill_n(have_.begin(), std::min<std::uint64_t>(start_ / chunk_, have_.size()), true);
    received_ = start_;
    record_.size = size_;
    record_.kept = start_;
    started_ = true;
  }
  // With size 10 and chunks of 4, index 2 must give offset 8 and length min(4, 2) = 2. The index
  // is tested before the length, so that size_ - offset cannot wrap below 0.
  if (place.size != size_ || place.start != start_ || place.chunk != chunk_ ||
      place.index >= have_.size() || place.offset != place.index * chunk_ ||
      place.length != std::min<std::uint64_t>(chunk_, size_ - place.offset)) {
    return Taken::Invalid;
  }
  if (have_[place.index]) return Taken::Duplicate;
  return std::nullopt;
}

PlacedDownload::Taken PlacedDownload::Store(const ChunkPlace& place, const void* bytes,
                                            std::size_t length) {
  if (length != place.length) return Taken::Invalid;
  if (!work_.WriteAt(bytes, length, place.offset)) {
    ShowFileError(work_);
    return Taken::Failed;
  }
  // Marked only after the write succeeded, so that a failed chunk is not counted as kept.
  have_[place.index] = true;
  received_ += place.length;
  RecordProgress();
  return Taken::Stored;
}

PlacedDownload::Taken PlacedDownload::TakeChunk(const ChunkPlace& place,
                                                std::string_view base64Text) {
  if (std::optional<Taken> refused = Refused(place)) return *refused;
  ByteBuffer text;
  text.Allocate(static_cast<std::int32_t>(base64Text.size()));
  std::copy(base64Text.begin(), base64Text.end(), text.data);
  ByteBuffer bytes;
  Base64Decode(bytes, text);
  return Store(place, bytes.data, static_cast<std::size_t>(bytes.size));
}

PlacedDownload::Taken PlacedDownload::TakeChunkBytes(const ChunkPlace& place,
                                                     std::string_view bytes) {
  if (std::optional<Taken> refused = Refused(place)) return *refused;
  return Store(place, bytes.data(), bytes.size());
}

PlacedDownload::Ending PlacedDownload::Finish(const TransferEnd& end, std::stop_token stop) {
  if (started_) {
    if (end.size != size_ || Contiguous() != size_) return Ending::WrongSize;
  } else if (!resumeOffered_ || record_.kept != end.size) {
    // No chunk came: only an empty file, or the whole file kept already, is complete.
    if (end.size != 0) return Ending::WrongSize;
    if (!Reset()) return Ending::Failed;
  }
  size_ = end.size;
  std::string digest;
  // When either step fails after a stop was requested, the result is Stopped and no file error is
  // shown.
  if (!work_.Truncate(size_) || !HashFilePrefix(work_, size_, digest, stop)) {
    if (stop.stop_requested()) return Ending::Stopped;
    ShowFileError(work_);
    return Ending::Failed;
  }
  return digest == end.sha256 ? Ending::Complete : Ending::WrongHash;
}

std::optional<std::string> PlacedDownload::Install() {
  // On the disk before it has its name.
  if (!work_.Sync()) return std::nullopt;
  // Open until it has its place, so that Keep still has it when it cannot.
  std::optional<std::string> path = MoveToFreeDownloadPath(workPath_, startFolder_, name_);
  if (!path) return std::nullopt;
  work_.Close();
  RemoveFile(ResumeRecordPath(workPath_));
  return path;
}

std::optional<std::string> PlacedDownload::Keep(bool resumable) {
  // Without Begin the work file may be another download's.
  if (!work_.IsOpen()) return std::nullopt;
  std::uint64_t kept = started_ ? Contiguous() : record_.kept;
  if (resumable) {
    // What lies beyond the first gap comes again with the rest.
    if (!work_.Truncate(kept)) kept = 0;
  } else {
    // Not resumable: the full length is kept, gaps included, and no record is written beside it.
    kept = work_.Length();
  }
  work_.Close();
  RemoveFile(ResumeRecordPath(workPath_));
  // A part of that name that is not this download's own stays as it is.
  const std::optional<std::string> partial = FreePartialDownloadPath(startFolder_, name_);
  if (kept == 0 || !partial || !MoveToFreePath(workPath_, *partial)) {
    RemoveFile(workPath_);
    return std::nullopt;
  }
  if (resumable) {
    record_.kept = kept;
    WriteResumeRecord(ResumeRecordPath(*partial), record_);
  }
  return partial;
}

void PlacedDownload::Discard() {
  if (!work_.IsOpen()) return;
  work_.Close();
  RemoveFile(workPath_);
  RemoveFile(ResumeRecordPath(workPath_));
}

void PlacedDownload::SetAsideOtherDownload() {
  const std::string recordPath = ResumeRecordPath(workPath_);
  std::optional<ResumeRecord> other = ReadResumeRecord(recordPath);
  // The name comes from a file on the disk and becomes part of a path, so only a plain name that
  // is not a work file's own is used. Otherwise the work file stays where it is and Begin reuses
  // it.
  if (!other || !IsPlainFileName(other->name) || IsDownloadWorkName(other->name)) return;
  const std::optional<std::string> partial = FreePartialDownloadPath(startFolder_, other->name);
  if (partial && MoveToFreePath(workPath_, *partial)) {
    ReplaceFile(recordPath, ResumeRecordPath(*partial));
  }
}

void PlacedDownload::TakeUpOlderWorkFile() {
  const std::string older = OlderPlacedWorkFilePath(startFolder_);
  if (ReadResumeRecord(ResumeRecordPath(workPath_)) || !ReadResumeRecord(ResumeRecordPath(older))) {
    return;
  }
  // On another file system than Down it stays where it is.
  if (ReplaceFile(older, workPath_))
    ReplaceFile(ResumeRecordPath(older), ResumeRecordPath(workPath_));
}

bool PlacedDownload::TakeUpKeptPart() {
  // The first part whose record has this name and, ignoring case, this peer decides: when it
  // cannot be moved, later numbers are not tried.
  for (int number = 1; number <= kPartialNames; ++number) {
    const std::string partial = NumberedPartialPath(startFolder_, name_, number);
    std::optional<ResumeRecord> kept = ReadResumeRecord(ResumeRecordPath(partial));
    if (!kept || kept->name != name_ || !EqualsIgnoreCase(kept->peer, peer_)) continue;
    return ReplaceFile(partial, workPath_) &&
           ReplaceFile(ResumeRecordPath(partial), ResumeRecordPath(workPath_));
  }
  return false;
}

bool PlacedDownload::TakesSize(std::uint64_t size) const {
  return listedSize_ ? size == *listedSize_ : size <= kMaxUnlistedSize;
}

// With chunks of 4 and have_ holding 1, 1, 0, 1, the gap is at index 2, so 2 * 4 = 8 bytes count
// although the fourth chunk is there. Without a gap it is size_, as the last chunk may be shorter
// than chunk_.
std::uint64_t PlacedDownload::Contiguous() const {
  auto gap = std::find(have_.begin(), have_.end(), false);
  if (gap == have_.end()) return size_;
  return static_cast<std::uint64_t>(gap - have_.begin()) * chunk_;
}

void PlacedDownload::RecordProgress() {
  std::uint64_t contiguous = Contiguous();
  // A chunk that lands behind a gap leaves the count as it was, which saves writing the record
  // again.
  if (contiguous == record_.kept) return;
  record_.kept = contiguous;
  WriteResumeRecord(ResumeRecordPath(workPath_), record_);
}

bool PlacedDownload::Reset() {
  // Set before the Truncate, so that Keep(true) finds nothing to keep even when the file could not
  // be emptied.
  record_.kept = 0;
  received_ = 0;
  if (work_.Truncate(0)) return true;
  ShowFileError(work_);
  return false;
}
