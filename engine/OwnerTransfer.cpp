/*
 * Runs one file transfer from the owner's side: it hashes the file, settles where to start, sends
 * chunks within a window and then sends the end mark. Run drives these steps, and each returns the
 * phase to go on with. The chunk loop sends new chunks, takes replies, resends overdue chunks and
 * waits only when no reply took a chunk off inFlight_. That map holds the chunks sent but not yet
 * acknowledged, and its size against the window decides how many new ones may go out.
 */
#include "OwnerTransfer.h"

#include <algorithm>

#include "ChunkSizes.h"

namespace {

// The asker's offer within the owner's limits of chunks and of bytes.
std::uint32_t WindowBound(const TransferOffer& offer, const OwnerTransfer::Limits& limits,
                          std::uint64_t chunkSize) {
  // One chunk may be out even if it exceeds the byte limit: with 1000 bytes, chunks of 300 allow 3
  // and chunks of 4000 still 1.
  const std::uint64_t byBytes = std::max<std::uint64_t>(limits.bytesInFlight / chunkSize, 1);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::clamp<std::uint32_t>(offer.window, 1, limits.window), byBytes));
}

}  // namespace

OwnerTransfer::OwnerTransfer(const TransferOffer& offer, const Limits& limits, OwnerMail& mail,
                             EngineClock& clock, std::stop_token stop)
    : offer_(offer),
      limits_(limits),
      mail_(mail),
      clock_(clock),
      stop_(std::move(stop)),
      chunkSize_(AgreedChunkSize(offer, limits.chunkCap)),
      file_(chunkSize_),
      window_(WindowBound(offer, limits, chunkSize_), limits.firstWindow),
      pause_(limits.firstPause, limits.longestPause) {}

OwnerTransfer::Phase OwnerTransfer::Run(const std::string& path) {
  phase_ = Phase::Hashing;
  // The resume offset goes in as the prefix length, so the same pass yields the hash that
  // ResumeStart compares.
  switch (file_.Hash(path, offer_.resumeOffset, stop_)) {
    case OwnerFile::Hashed::Yes:
      break;
    case OwnerFile::Hashed::CannotOpen:
      mail_.SendEndMark(std::nullopt);
      return phase_ = Phase::Unreadable;
    case OwnerFile::Hashed::CannotRead:
      // Nothing went out: the asker must not take a part for the file.
      return phase_ = Phase::Unreadable;
    case OwnerFile::Hashed::Stopped:
      return phase_ = Phase::Abandoned;
  }
  start_ = ResumeStart();
  file_.SendFrom(start_);
  // Rounds as OwnerFile::SendFrom does, so that the first chunk sent is the first one hashed. A
  // resume at the file's end leaves no chunk, and only the end mark goes out.
  next_ = (start_ + chunkSize_ - 1) / chunkSize_;
  acknowledgedBytes_ = start_;
  mail_.ShowSent(acknowledgedBytes_, file_.Size());
  phase_ = SendChunks();
  if (phase_ == Phase::Ending) phase_ = SendEndMark();
  return phase_;
}

std::uint64_t OwnerTransfer::ResumeStart() const {
  // The offset must lie on a chunk border or at the file's end: with chunks of 100 and a file of
  // 250, a resume can start at 200 or 250, while 120 starts over at 0.
  const bool resumes =
      offer_.resumeOffset > 0 && offer_.resumeSize == file_.Size() &&
      (offer_.resumeOffset % chunkSize_ == 0 || offer_.resumeOffset == file_.Size()) &&
      offer_.resumeSha256 == file_.PrefixSha256Hex();
  return resumes ? offer_.resumeOffset : 0;
}

ChunkPlace OwnerTransfer::PlaceOf(std::uint64_t index) const {
  const std::uint64_t offset = index * chunkSize_;
  return {
      offer_.id,    index,  offset,    std::min<std::uint64_t>(chunkSize_, file_.Size() - offset),
      file_.Size(), start_, chunkSize_};
}

bool OwnerTransfer::Send(const std::vector<std::uint64_t>& indices, bool resent) {
  // Each send holds its chunk and the mail's text, which larger chunks make larger.
  const auto together = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(limits_.sendBytes / chunkSize_, 1, limits_.parallelSends));
  for (std::size_t at = 0; at < indices.size(); at += together) {
    std::vector<OwnerChunk> chunks;
    for (std::size_t i = at; i < std::min(indices.size(), at + together); ++i) {
      std::optional<std::string> bytes = file_.ReadChunk(indices[i]);
      if (!bytes) return false;
      chunks.push_back({PlaceOf(indices[i]), std::move(*bytes)});
    }
    if (!mail_.SendChunks(chunks)) return false;
    // A resend overwrites the entry with the new time and the mark that keeps it out of the
    // round-trip measure.
    for (const OwnerChunk& chunk : chunks)
      inFlight_[chunk.place.index] = {clock_.TickCount(), resent};
    pause_.Reset();
  }
  return true;
}

bool OwnerTransfer::SendFresh() {
  std::vector<std::uint64_t> fresh;
  // With 5 in flight and a window of 8, three new chunks go out. next_ moves on before the send,
  // as a failed send ends the sending anyway.
  while (next_ < file_.ChunkCount() && inFlight_.size() + fresh.size() < window_.Chunks()) {
    fresh.push_back(next_++);
  }
  return Send(fresh, false);
}

bool OwnerTransfer::SendOverdue() {
  std::vector<std::uint64_t> overdue;
  for (const auto& [index, chunk] : inFlight_) {
    if (clock_.TickCount() - chunk.sentAt >= timer_.Timeout()) overdue.push_back(index);
  }
  if (overdue.empty()) return true;
  // Timer and window are told once per round, however many chunks are overdue.
  timer_.TimedOut();
  window_.SentAgain();
  return Send(overdue, true);
}

bool OwnerTransfer::TakeReplies() {
  std::optional<OwnerReplies> replies = mail_.TakeReplies();
  if (!replies) return false;
  // Both flags stay set once a look at the mailbox has raised them.
  superseded_ = superseded_ || replies->askedAgain;
  cancelled_ = cancelled_ || replies->cancelled;
  const std::uint64_t acknowledgedBefore = acknowledgedBytes_;
  for (const std::optional<std::uint64_t>& index : replies->acknowledged) {
    if (!index) {
      endAcknowledged_ = true;
      continue;
    }
    auto found = inFlight_.find(*index);
    // A repeated acknowledgement, or one for a chunk not in flight, is passed over, so each
    // chunk's bytes count once.
    if (found == inFlight_.end()) continue;
    // A chunk sent again says nothing of the round trip: either send may be the one answered.
    if (!found->second.resent) {
      const std::uint32_t roundTrip = clock_.TickCount() - found->second.sentAt;
      timer_.Measure(roundTrip);
      window_.Acknowledged(roundTrip);
    }
    inFlight_.erase(found);
    acknowledgedBytes_ += PlaceOf(*index).length;
    progressAt_ = clock_.TickCount();
    pause_.Reset();
  }
  if (acknowledgedBytes_ != acknowledgedBefore) mail_.ShowSent(acknowledgedBytes_, file_.Size());
  return true;
}

std::optional<OwnerTransfer::Phase> OwnerTransfer::GivenUp() const {
  if (cancelled_) return Phase::Cancelled;
  if (superseded_) return Phase::Superseded;
  return std::nullopt;
}

bool OwnerTransfer::Wait(bool reached) {
  // The limit runs from the last acknowledged chunk, or from the start of sending if there was
  // none; the waits for the end mark count from the same moment.
  if (stop_.stop_requested() || clock_.TickCount() - progressAt_ >= limits_.acknowledgementLimit)
    return false;
  if (!reached) return mail_.WaitToRetry();
  return mail_.Pause(pause_.NextPause(), clock_, stop_);
}

OwnerTransfer::Phase OwnerTransfer::SendChunks() {
  phase_ = Phase::Sending;
  progressAt_ = clock_.TickCount();
  while (next_ < file_.ChunkCount() || !inFlight_.empty()) {
    // A chunk the file no longer holds as hashed ends the sending: the end
    // mark then fails the asker's check at once.
    if (!SendFresh()) return FileChanged() ? Phase::Ending : Phase::Abandoned;
    // Counted after the new chunks went out, so a smaller number below means an acknowledgement:
    // from 8 down to 6, the loop refills the window without a pause. SendOverdue only rewrites
    // entries that are already there.
    const std::size_t before = inFlight_.size();
    const bool reached = TakeReplies();
    if (std::optional<Phase> givenUp = GivenUp()) return *givenUp;
    if (!SendOverdue()) return FileChanged() ? Phase::Ending : Phase::Abandoned;
    if (inFlight_.size() < before) continue;
    if (!Wait(reached)) return Phase::Abandoned;
  }
  return Phase::Ending;
}

OwnerTransfer::Phase OwnerTransfer::SendEndMark() {
  // An asker that has the end mark needs nothing more, and one that lost it resumes.
  const TransferEnd end{offer_.id, file_.Size(), file_.Sha256Hex()};
  for (int sends = 0; sends < limits_.endMarkSends && !endAcknowledged_; ++sends) {
    if (!mail_.SendEndMark(end)) return Phase::Abandoned;
    const std::uint32_t sentAt = clock_.TickCount();
    pause_.Reset();
    // Looks for replies until the timer's timeout, after which the outer loop sends the mark
    // again.
    while (!endAcknowledged_ && clock_.TickCount() - sentAt < timer_.Timeout()) {
      const bool reached = TakeReplies();
      if (std::optional<Phase> givenUp = GivenUp()) return *givenUp;
      if (!endAcknowledged_ && !Wait(reached)) return Phase::Abandoned;
    }
    timer_.TimedOut();
  }
  // Also reached without an acknowledgement once the allowed sends are used up.
  return Phase::Ended;
}
