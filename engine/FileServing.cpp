#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <optional>

#include "ByteBuffer.h"
#include "Engine.h"
#include "EngineFolders.h"
#include "EngineTexts.h"
#include "ExchangeBodies.h"
#include "File.h"
#include "FileFinder.h"
#include "MailClient.h"
#include "PathUtil.h"
#include "RetransmitTimer.h"
#include "Sha256.h"
#include "TextUtil.h"

void Engine::ReceiveFileRequest(const StringArray& mails) {
  // Requests taken while a transfer of the extension ran join the queue.
  std::deque<std::string> queue(mails.begin(), mails.end());
  for (; !queue.empty(); queue.pop_front()) {
    const std::string mail = queue.front();
    std::string requester = GetFrom(mail);
    std::string name = RequestedFileName(GetBody(mail));
    if (!IsKnownPeer(requester) || !IsPlainFileName(name)) continue;
    // Without the offer, or with the extension off here, the plain exchange.
    std::optional<TransferOffer> offer;
    if (Settings().extensions) offer = ReadOffer(mail);
    AddEventRow(requester, name + kDownloadRequestedText);
    RemoveChunkFiles(startFolder_);
    // Acknowledgements left from a transfer that was cut off would release this one's
    // chunks before the requester has taken them.
    StringArray leftOver;
    Fetch(ExchangeKind::FileRecv, leftOver);
    // A file that cannot be read whole gets no end mark: the requester must not take
    // a part for the file.
    SplitDigest digest;
    if (offer) digest.prefixLength = offer->resumeOffset;
    std::optional<int> count = SplitFile(FindOfferedFile(name), digest);
    // A file that cannot be opened gets the plain end mark alone, which the
    // asker knows as a file the owner could not send.
    if (count && offer && digest.opened) {
      ServeWindowed(requester, *count, *offer, digest, queue);
    } else if (count) {
      Serve(requester, *count);
    }
    RemoveChunkFiles(startFolder_);
  }
}

// The file list names files of sub-folders too, so a name that is not in the top
// level of Up is the first file of that name in the listing's order.
std::string Engine::FindOfferedFile(const std::string& name) const {
  StringArray paths;
  FileFinder().ListFiles(paths, UpFolder(startFolder_));
  for (const std::string& path : paths) {
    if (GetFileName(path) == name) return path;
  }
  return UpFolder(startFolder_) + "/" + name;
}

std::optional<int> Engine::SplitFile(const std::string& path, SplitDigest& digest) {
  File source;
  if (!OpenFile(source, path, File::Mode::Read)) return 0;
  digest.opened = true;
  Sha256 hash;
  ByteBuffer buffer;
  buffer.Allocate(static_cast<std::int32_t>(kChunkSize));
  int count = 0;
  for (;;) {
    std::int64_t read = source.Read(buffer.data, kChunkSize);
    if (read < 0) {
      ShowFileError(source);
      return std::nullopt;
    }
    if (read == 0) break;
    // The start an asker keeps ends at a chunk's end, or is no start of this file.
    if (digest.prefixLength > digest.size &&
        digest.prefixLength <= digest.size + static_cast<std::uint64_t>(read)) {
      Sha256 prefix = hash;
      prefix.Add(buffer.data, static_cast<std::size_t>(digest.prefixLength - digest.size));
      digest.prefixSha256 = prefix.HexDigest();
    }
    hash.Add(buffer.data, static_cast<std::size_t>(read));
    digest.size += static_cast<std::uint64_t>(read);
    File chunk;
    // A chunk that cannot be written ends the split; the requester gets the end mark alone.
    if (!OpenFile(chunk, ChunkFilePath(startFolder_, count), File::Mode::CreateWrite) ||
        !chunk.Write(buffer.data, static_cast<std::size_t>(read))) {
      return 0;
    }
    ++count;
    if (static_cast<std::size_t>(read) < kChunkSize) break;
  }
  digest.sha256 = hash.HexDigest();
  return count;
}

bool Engine::SendChunk(const std::string& requester, int index, const ChunkPlace& place) {
  ByteBuffer bytes;
  {
    File chunk;
    if (!OpenFile(chunk, ChunkFilePath(startFolder_, index), File::Mode::Read)) return false;
    bytes.Allocate(static_cast<std::int32_t>(chunk.Length()));
    if (chunk.Read(bytes.data, static_cast<std::size_t>(bytes.size)) != bytes.size) return false;
  }
  ByteBuffer text;
  Base64Encode(text, bytes);
  std::string_view base64(reinterpret_cast<const char*>(text.data),
                          (static_cast<std::size_t>(bytes.size) + 2) / 3 * 4);
  const MailHeaders headers = place.id.empty() ? MailHeaders{} : ChunkHeaders(place);
  return SendMail(requester, ChunkSubject(), BreakIntoLines(base64), false, neverDone_, headers);
}

bool Engine::SendChunks(const std::string& requester, const std::vector<ChunkPlace>& places) {
  for (std::size_t at = 0; at < places.size(); at += kParallelSends) {
    std::vector<std::future<bool>> sends;
    for (std::size_t i = at; i < std::min(places.size(), at + kParallelSends); ++i) {
      sends.push_back(std::async(std::launch::async, [&, i] {
        return SendChunk(requester, static_cast<int>(places[i].index), places[i]);
      }));
    }
    bool sent = true;
    for (std::future<bool>& send : sends) sent = send.get() && sent;
    if (!sent) return false;
  }
  return true;
}

bool Engine::Serve(const std::string& requester, int count) {
  for (int i = 0; i < count; ++i) {
    if (!SendChunk(requester, i, {}) || !WaitForAcknowledgement(requester)) return false;
  }
  return Send(ExchangeKind::FileData, requester, "", neverDone_);
}

bool Engine::ServeWindowed(const std::string& requester, int count, const TransferOffer& offer,
                           const SplitDigest& digest, std::deque<std::string>& requests) {
  // The rest only when the asker's start, whole chunks or the whole file, is
  // this file's start.
  const bool resumes =
      offer.resumeOffset > 0 && offer.resumeSize == digest.size &&
      (offer.resumeOffset % kChunkSize == 0 || offer.resumeOffset == digest.size) &&
      offer.resumeSha256 == digest.prefixSha256;
  const std::uint64_t start = resumes ? offer.resumeOffset : 0;
  const std::uint32_t window = std::min(offer.window, kMaxWindow);
  auto place = [&](int index) {
    const std::uint64_t offset = static_cast<std::uint64_t>(index) * kChunkSize;
    return ChunkPlace{offer.id,    static_cast<std::uint64_t>(index),
                      offset,      std::min<std::uint64_t>(kChunkSize, digest.size - offset),
                      digest.size, start};
  };
  struct InFlight {
    std::uint32_t sentAt;
    bool resent;
  };
  std::map<std::uint64_t, InFlight> inFlight;
  RetransmitTimer timer;
  Backoff pause(kFirstAcknowledgementPause, kFlagPeriod);
  Backoff unreachable;
  std::uint32_t progressAt = clock_.TickCount();
  int next = static_cast<int>((start + kChunkSize - 1) / kChunkSize);
  // The acknowledgements of the chunks, then the one of the end mark (no index).
  // A new request of the requester's means it has given this transfer up:
  // it is served next, and this one ends. File lists are answered meanwhile,
  // since an asker may ask for one before it asks for the file again.
  bool superseded = false;
  auto takeAcknowledgements = [&](bool& ended) {
    std::vector<StringArray> ofKinds;
    bool reached =
        FetchKinds({SubjectMarker(ExchangeKind::FileRecv), SubjectMarker(ExchangeKind::FileRequest),
                    SubjectMarker(ExchangeKind::Request)},
                   ofKinds)
            .ok;
    ReceiveRequest(ofKinds[2]);
    for (const std::string& request : ofKinds[1]) {
      superseded = superseded || EqualsIgnoreCase(GetFrom(request), requester);
      requests.push_back(request);
    }
    for (const std::string& mail : ofKinds[0]) {
      if (!EqualsIgnoreCase(GetFrom(mail), requester)) continue;
      std::optional<TransferAck> ack = ReadTransferAck(mail);
      if (!ack || ack->id != offer.id) continue;
      if (!ack->index) {
        ended = true;
        continue;
      }
      auto found = inFlight.find(*ack->index);
      if (found == inFlight.end()) continue;
      if (!found->second.resent) timer.Measure(clock_.TickCount() - found->second.sentAt);
      inFlight.erase(found);
      progressAt = clock_.TickCount();
      pause.Reset();
    }
    return reached;
  };
  auto wait = [&](bool reached) {
    if (stop_ || clock_.TickCount() - progressAt >= acknowledgementLimit_) return false;
    if (reached) {
      unreachable.Reset();
      clock_.Sleep(pause.NextPause());
      return true;
    }
    return Pause(unreachable.NextPause(), neverDone_);
  };
  bool ended = false;
  while (next < count || !inFlight.empty()) {
    std::vector<ChunkPlace> fresh;
    while (next < count && inFlight.size() + fresh.size() < window) fresh.push_back(place(next++));
    if (!fresh.empty()) {
      if (!SendChunks(requester, fresh)) return false;
      for (const ChunkPlace& sent : fresh) inFlight[sent.index] = {clock_.TickCount(), false};
      pause.Reset();
    }
    const std::size_t before = inFlight.size();
    bool reached = takeAcknowledgements(ended);
    if (superseded) return false;
    std::vector<ChunkPlace> overdue;
    for (const auto& [index, chunk] : inFlight) {
      if (clock_.TickCount() - chunk.sentAt >= timer.Timeout()) {
        overdue.push_back(place(static_cast<int>(index)));
      }
    }
    if (!overdue.empty()) {
      if (!SendChunks(requester, overdue)) return false;
      for (const ChunkPlace& sent : overdue) inFlight[sent.index] = {clock_.TickCount(), true};
      timer.TimedOut();
    }
    if (inFlight.size() < before) continue;
    if (!wait(reached)) return false;
  }
  // The end mark goes again while its acknowledgement is overdue, a few times:
  // an asker that has it needs nothing more, and one that lost it resumes.
  const MailHeaders end = EndHeaders({offer.id, digest.size, digest.sha256});
  for (int sends = 0; sends < kEndMarkSends && !ended; ++sends) {
    if (!Send(ExchangeKind::FileData, requester, "", neverDone_, end)) return false;
    const std::uint32_t sentAt = clock_.TickCount();
    pause.Reset();
    while (!ended && clock_.TickCount() - sentAt < timer.Timeout()) {
      bool reached = takeAcknowledgements(ended);
      if (superseded) return true;
      if (!ended && !wait(reached)) return false;
    }
    timer.TimedOut();
  }
  return true;
}

// Only the requester's FileRecv mails acknowledge; others are taken and dropped.
bool Engine::WaitForAcknowledgement(const std::string& requester) {
  std::uint32_t sent = clock_.TickCount();
  Retries retries = StartRetries();
  // Short right after the send, growing to the flag period.
  Backoff pause(kFirstAcknowledgementPause, kFlagPeriod);
  for (;;) {
    StringArray mails;
    bool reached = Fetch(ExchangeKind::FileRecv, mails);
    for (const std::string& mail : mails) {
      if (EqualsIgnoreCase(GetFrom(mail), requester)) return true;
    }
    if (stop_) return false;
    if (clock_.TickCount() - sent >= acknowledgementLimit_) return false;
    if (reached) {
      retries.backoff.Reset();
      clock_.Sleep(pause.NextPause());
    } else {
      WaitToRetry(retries, Service::Receiving, neverDone_);
    }
  }
}
