#include <cstdint>
#include <optional>

#include "Base64FileDecoder.h"
#include "Engine.h"
#include "EngineFolders.h"
#include "EngineTexts.h"
#include "File.h"
#include "MailClient.h"
#include "PlacedDownload.h"
#include "TextUtil.h"

namespace {

// The number of bytes a base64 text decodes to.
std::uint64_t DecodedLength(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::size_t characters = text.size() - padding;
  std::uint64_t length = characters / 4 * 3;
  if (characters % 4 > 1) length += characters % 4 - 1;
  return length;
}

// A peer address needs an at sign after its first character.
bool IsUsablePeerAddress(const std::string& address) {
  return address.size() > 1 && FindSjis(address, "@", 1) != std::string::npos;
}

// How a download ended without the file, and where what arrived is kept.
void AddUnfinishedRows(Engine& engine, const std::string& peer, const std::string& name,
                       DownloadOutcome outcome, bool kept) {
  std::string row = GetString(
      outcome == DownloadOutcome::Abandoned ? kDownloadAbandonedFormat : kDownloadFailedFormat,
      name.c_str());
  if (outcome == DownloadOutcome::PeerCouldNotSend) row += kPeerCouldNotSendText;
  if (outcome == DownloadOutcome::WrongSize) row += kWrongSizeText;
  if (outcome == DownloadOutcome::Corrupt) row += kCorruptText;
  engine.AddEventRow(peer, row);
  if (kept) {
    engine.AddEventRow(peer, GetString(kPartialKeptFormat, (name + kPartialSuffix).c_str()));
  }
}

}  // namespace

DownloadOutcome Engine::Download(WorkerWait& wait) {
  const std::string workPath = WorkFilePath(startFolder_);
  RemoveFile(workPath);
  const std::string peer = PeerAddress();
  const std::string name = SelectedFileName();
  DownloadOutcome outcome = DownloadOutcome::Refused;
  if (IsUsablePeerAddress(peer) && IsPlainFileName(name)) {
    const std::optional<std::uint64_t> listedSize = ListedSize(name);
    std::optional<PlacedDownload> placed;
    if (Settings().extensions) placed.emplace(startFolder_, peer, name);
    DownloadRun run;
    if (!placed || placed->Begin()) {
      run.placed = placed ? &*placed : nullptr;
      wait.Run(GetString(kDownloadingFormat, name.c_str()),
               [&](const std::atomic<bool>& done) { return DownloadWorker(done, run); });
    }
    if (run.mode == DownloadRun::Mode::Placed) {
      outcome = StorePlacedDownload(peer, name, run, listedSize);
    } else {
      DownloadOutcome ended = !run.workFileOk ? DownloadOutcome::Failed
                              : run.complete  ? DownloadOutcome::Complete
                                              : DownloadOutcome::Abandoned;
      outcome = StoreDownload(peer, name, ended, listedSize);
      // The kept part of an earlier download stays for the next, unless the
      // plain exchange has brought the file, or a part, of its own.
      if (placed && run.plainArrived) placed->Discard();
      if (placed && !run.plainArrived) placed->Shelve();
    }
    if (run.workFileOk && !run.requestSent) outcome = DownloadOutcome::NotSent;
  } else {
    AddEventRow(peer, name + kDownloadEndedText);
  }
  RemoveFile(workPath);
  return outcome;
}

int Engine::DownloadWorker(const std::atomic<bool>& done, DownloadRun& run) {
  File workFile;
  if (!OpenFile(workFile, WorkFilePath(startFolder_), File::Mode::CreateWrite)) return 0;
  run.workFileOk = true;
  // Chunks left over from an abandoned transfer would be taken as this file's first ones.
  StringArray leftOver;
  Fetch(ExchangeKind::FileData, leftOver);
  const MailHeaders offer = run.placed ? OfferHeaders(run.placed->Offer(window_)) : MailHeaders{};
  if (!Send(ExchangeKind::FileRequest, PeerAddress(), SelectedFileName(), done, offer)) return 0;
  run.requestSent = true;
  DownloadProgress progress;
  progress.expected = ListedSize(SelectedFileName());
  if (run.placed) progress.received = run.placed->Received();
  sink_.ShowDownloadProgress(progress);
  // No pause between rounds: the next chunk is on its way as soon as one is
  // acknowledged; only an unreadable mailbox makes the worker wait.
  Retries retries = StartRetries();
  while (!done && !stop_) {
    Round round = DownloadRound(workFile, run, progress, done);
    if (round == Round::Ended) {
      run.complete = run.workFileOk;
      break;
    }
    if (round == Round::Unreachable) {
      WaitToRetry(retries, Service::Receiving, done);
    } else {
      retries.backoff.Reset();
    }
  }
  return 0;
}

Engine::Round Engine::DownloadRound(File& workFile, DownloadRun& run, DownloadProgress& progress,
                                    const std::atomic<bool>& done) {
  StringArray mails;
  bool reached = Fetch(ExchangeKind::FileData, mails);
  for (const std::string& mail : mails) {
    std::string sender = GetFrom(mail);
    if (!IsPeer(sender)) continue;
    if (run.placed && run.mode != DownloadRun::Mode::Plain) {
      if (std::optional<Round> round = TakePlacedMail(mail, run, progress, done)) {
        if (*round == Round::Ended) return Round::Ended;
        continue;
      }
      // A mail of the plain exchange amid this transfer's is one left over.
      if (run.mode == DownloadRun::Mode::Placed) continue;
      run.mode = DownloadRun::Mode::Plain;
    }
    std::string body = GetBody(mail);
    run.plainArrived = true;
    if (Trim(body).empty()) return Round::Ended;
    std::string text = NormaliseChunkBody(body);
    // A chunk that cannot be stored is not acknowledged: the download has failed.
    if (!workFile.Write(text.data(), text.size())) {
      run.workFileOk = false;
      return Round::Ended;
    }
    Send(ExchangeKind::FileRecv, sender, kFileRecvBody, done);
    progress.received += DecodedLength(text);
    sink_.ShowDownloadProgress(progress);
  }
  return reached ? Round::Continue : Round::Unreachable;
}

std::optional<Engine::Round> Engine::TakePlacedMail(const std::string& mail, DownloadRun& run,
                                                    DownloadProgress& progress,
                                                    const std::atomic<bool>& done) {
  if (!HasTransferHeader(mail)) return std::nullopt;
  PlacedDownload& placed = *run.placed;
  const std::string sender = GetFrom(mail);
  if (std::optional<ChunkPlace> place = ReadChunkPlace(mail); place && place->id == placed.Id()) {
    run.mode = DownloadRun::Mode::Placed;
    PlacedDownload::Taken taken = placed.TakeChunk(*place, NormaliseChunkBody(GetBody(mail)));
    if (taken == PlacedDownload::Taken::Failed) {
      run.workFileOk = false;
      return Round::Ended;
    }
    if (taken == PlacedDownload::Taken::Invalid) return Round::Continue;
    Send(ExchangeKind::FileRecv, sender, kFileRecvBody, done,
         AckHeaders({placed.Id(), place->index}));
    progress.received = placed.Received();
    sink_.ShowDownloadProgress(progress);
    return Round::Continue;
  }
  if (std::optional<TransferEnd> end = ReadTransferEnd(mail); end && end->id == placed.Id()) {
    run.mode = DownloadRun::Mode::Placed;
    run.end = *end;
    Send(ExchangeKind::FileRecv, sender, kFileRecvBody, done, AckHeaders({placed.Id(), {}}));
    return Round::Ended;
  }
  // Another transfer's, or a line this copy cannot read.
  return Round::Continue;
}

DownloadOutcome Engine::StorePlacedDownload(const std::string& peer, const std::string& name,
                                            DownloadRun& run,
                                            std::optional<std::uint64_t> listedSize) {
  PlacedDownload& placed = *run.placed;
  DownloadOutcome outcome = !run.workFileOk ? DownloadOutcome::Failed : DownloadOutcome::Abandoned;
  bool resumable = true;
  if (run.end && run.workFileOk) {
    switch (placed.Finish(*run.end)) {
      case PlacedDownload::Ending::Complete:
        if (listedSize && *listedSize != run.end->size) {
          outcome = DownloadOutcome::WrongSize;
          resumable = false;
        } else if (placed.Install()) {
          AddEventRow(peer, name + kDownloadEndedText);
          return DownloadOutcome::Complete;
        } else {
          outcome = DownloadOutcome::Failed;
        }
        break;
      case PlacedDownload::Ending::WrongSize:
        outcome = DownloadOutcome::WrongSize;
        break;
      case PlacedDownload::Ending::WrongHash:
        // Which part is wrong is not known: the next download takes the whole file.
        outcome = DownloadOutcome::Corrupt;
        resumable = false;
        break;
      case PlacedDownload::Ending::Failed:
        outcome = DownloadOutcome::Failed;
        break;
    }
  }
  AddUnfinishedRows(*this, peer, name, outcome, placed.Keep(resumable));
  return outcome;
}

DownloadOutcome Engine::StoreDownload(const std::string& peer, const std::string& name,
                                      DownloadOutcome ended,
                                      std::optional<std::uint64_t> listedSize) {
  // A work file that the worker could not create has shown its message there.
  File workFile;
  const bool arrived =
      workFile.Open(WorkFilePath(startFolder_), File::Mode::Read, nullptr) && workFile.Length() > 0;
  const bool complete = ended == DownloadOutcome::Complete;
  DownloadOutcome outcome = ended;
  bool kept = false;
  if (complete && !arrived && listedSize != std::uint64_t{0}) {
    // The end mark alone is an empty file only when the list says so: the
    // owner answers so too when it cannot open the file.
    outcome = DownloadOutcome::PeerCouldNotSend;
  } else if (arrived || complete) {
    std::optional<DecodedFile> decoded;
    if (workFile.IsOpen()) decoded = AssembleDownload(workFile);
    if (decoded && complete) {
      if (listedSize && decoded->size != *listedSize) {
        outcome = DownloadOutcome::WrongSize;
      } else if (ReplaceFile(decoded->path, DownloadPath(startFolder_, name))) {
        AddEventRow(peer, name + kDownloadEndedText);
        return DownloadOutcome::Complete;
      }
    }
    if (outcome == DownloadOutcome::Complete) outcome = DownloadOutcome::Failed;
    if (decoded) {
      kept = ReplaceFile(decoded->path, PartialDownloadPath(startFolder_, name));
      if (!kept) RemoveFile(decoded->path);
    }
  }
  AddUnfinishedRows(*this, peer, name, outcome, kept);
  return outcome;
}

// Decodes in pieces, so that files of any size fit, into a file of a name no
// other has: nothing in Down is touched until the decoded file takes its place.
std::optional<Engine::DecodedFile> Engine::AssembleDownload(File& workFile) {
  File decoded;
  if (!decoded.CreateUnique(DecodedFilePrefix(startFolder_), nullptr)) {
    ShowFileError(decoded);
    return std::nullopt;
  }
  // On the disk before it takes the place of an older file.
  if (!DecodeBase64File(workFile, decoded) || !decoded.Sync()) {
    ShowFileError(workFile.LastError().empty() ? decoded : workFile);
    RemoveFile(decoded.Path());
    return std::nullopt;
  }
  return DecodedFile{decoded.Path(), decoded.Length()};
}
