#include <cstdint>
#include <optional>

#include "Base64FileDecoder.h"
#include "Engine.h"
#include "EngineFolders.h"
#include "EngineTexts.h"
#include "File.h"
#include "LinkedStop.h"
#include "PlacedDownload.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"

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

// "受け取った部分を...に残しました。" with the name the part has in Down.
std::string PartialKeptRow(const std::string& partialPath) {
  return GetString(kPartialKeptFormat.c_str(),
                   partialPath.substr(partialPath.rfind('/') + 1).c_str());
}

// "<name>のダウンロード終了", with the numbered name the file took when its own was taken.
std::string DownloadEndedRow(const std::string& name, const std::string& path) {
  std::string row = name + kDownloadEndedText;
  const std::string taken = path.substr(path.rfind('/') + 1);
  if (taken != name) row += GetString(kNumberedNameFormat.c_str(), taken.c_str());
  return row;
}

// How a download ended without the file, and where what arrived is kept.
void AddUnfinishedRows(Engine& engine, const std::string& peer, const std::string& name,
                       DownloadOutcome outcome, const std::optional<std::string>& keptPath) {
  const std::string& format =
      outcome == DownloadOutcome::Abandoned ? kDownloadAbandonedFormat : kDownloadFailedFormat;
  std::string row = GetString(format.c_str(), name.c_str());
  if (outcome == DownloadOutcome::PeerCouldNotSend) row += kPeerCouldNotSendText;
  if (outcome == DownloadOutcome::WrongSize) row += kWrongSizeText;
  if (outcome == DownloadOutcome::Corrupt) row += kCorruptText;
  engine.AddEventRow(peer, row);
  if (keptPath) engine.AddEventRow(peer, PartialKeptRow(*keptPath));
}

// A part of Down's files under the first free part name; its path, or nothing
// (and the file gone) when there is none.
std::optional<std::string> KeepAsPart(const std::string& path, const std::string& startFolder,
                                      const std::string& name) {
  std::optional<std::string> partial = FreePartialDownloadPath(startFolder, name);
  if (partial && MoveToFreePath(path, *partial)) return partial;
  RemoveFile(path);
  return std::nullopt;
}

// The plain exchange's chunks so far were left over from an earlier serve.
bool DropPlainChunks(File& workFile) { return workFile.Truncate(0) && workFile.Seek(0); }

}  // namespace

void Engine::AddDownloadedRow(const std::string& peer, const std::string& name,
                              const std::string& path) {
  const EventRow row{peer, DownloadEndedRow(name, path)};
  // Known before the row shows, so that the row can open its file at once.
  downloaded_.Add(peer, name, row, path);
  AddEventRow(row.address, row.message);
}

DownloadOutcome Engine::Download(WorkerWait& wait) {
  return Download(wait, PeerAddress(), SelectedFileName());
}

DownloadOutcome Engine::Download(WorkerWait& wait, const std::string& peer,
                                 const std::string& name) {
  if (!IsUsablePeerAddress(peer) || !IsPlainFileName(name) || IsDownloadWorkName(name)) {
    AddEventRow(peer, name + kDownloadEndedText);
    return DownloadOutcome::Refused;
  }
  // Taken first: a poll round that holds the folder's lock for a moment makes no download busy.
  const std::lock_guard turn(downloadTurn_);
  const bool reserved = downloadsReserved_;
  if (!reserved && !downloadLock_.Take(startFolder_)) {
    AddEventRow(peer, GetString(kDownloadBusyFormat.c_str(), name.c_str()));
    return DownloadOutcome::Busy;
  }
  DownloadOutcome outcome = DownloadOutcome::Failed;
  // Every step, the check and the move into Down included, runs behind the wait.
  wait.Run(GetString(kDownloadingFormat.c_str(), name.c_str()), [&](std::stop_token cancel) {
    const LinkedStop stop(StopToken(), std::move(cancel));
    if (std::optional<std::string> failure =
            CatchAtThreadBoundary([&] { outcome = DownloadFile(stop.Token(), peer, name); })) {
      outcome = DownloadOutcome::Failed;
      AddEventRow(peer, GetString(kDownloadFailedFormat.c_str(), name.c_str()) +
                            GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
    return 0;
  });
  if (!reserved) downloadLock_.Release();
  return outcome;
}

bool Engine::ReserveDownloads() {
  if (!downloadLock_.Take(startFolder_)) return false;
  downloadsReserved_ = true;
  return true;
}

DownloadOutcome Engine::DownloadFile(std::stop_token stop, const std::string& peer,
                                     const std::string& name) {
  // No other download of this start folder runs: what is left was cut off.
  RemoveLeftOverWorkFiles(startFolder_);
  const std::string workPath = WorkFilePath(startFolder_);
  RemoveFile(workPath);
  std::optional<std::uint64_t> listedSize = ListedSize(name);
  std::optional<PlacedDownload> placed;
  if (Settings().extensions) placed.emplace(startFolder_, peer, name, listedSize);
  DownloadOutcome outcome = DownloadOutcome::Failed;
  DownloadRun run;
  run.peer = peer;
  run.name = name;
  run.withoutList = placed && !listedSize && SpeaksExtension(peer);
  if (placed && !placed->Begin()) {
    AddUnfinishedRows(*this, peer, name, outcome, std::nullopt);
  } else {
    run.placed = placed ? &*placed : nullptr;
    ReceiveDownload(stop, run);
    if (run.mode == DownloadRun::Mode::Placed) {
      outcome = StorePlacedDownload(peer, name, run, listedSize);
    } else {
      DownloadOutcome ended = !run.workFileOk ? DownloadOutcome::Failed
                              : run.complete  ? DownloadOutcome::Complete
                                              : DownloadOutcome::Abandoned;
      // A plain answer to a download begun without the list is checked by the
      // list asked for meanwhile; without it, what came is kept as a part.
      if (run.listAsked && ended == DownloadOutcome::Complete) {
        if (AwaitFileList(stop)) {
          listedSize = ListedSize(name);
        } else {
          ended = DownloadOutcome::Abandoned;
        }
      }
      outcome = StoreDownload(peer, name, ended, listedSize);
      // The kept part of an earlier download stays for the next, unless the
      // plain exchange has brought the file, or a part, of its own.
      if (placed && run.plainArrived) placed->Discard();
      if (placed && !run.plainArrived) {
        if (std::optional<std::string> kept = placed->Shelve()) {
          AddEventRow(peer, PartialKeptRow(*kept));
        }
      }
    }
    if (run.workFileOk && !run.requestSent) outcome = DownloadOutcome::NotSent;
  }
  RemoveFile(workPath);
  return outcome;
}

void Engine::ReceiveDownload(std::stop_token stop, DownloadRun& run) {
  File workFile;
  if (!OpenFile(workFile, WorkFilePath(startFolder_), File::Mode::CreateWrite)) return;
  run.workFileOk = true;
  // Chunks left over from an abandoned transfer would be taken as this file's first ones.
  ExchangeMails leftOver;
  Fetch(ExchangeKind::FileData, leftOver, stop);
  const MailHeaders offer = run.placed ? OfferHeaders(run.placed->Offer(window_)) : MailHeaders{};
  if (!Send(ExchangeKind::FileRequest, run.peer, run.name, stop, offer)) return;
  run.requestSent = true;
  DownloadProgress progress;
  progress.expected = ListedSize(run.name);
  if (run.placed) progress.received = run.placed->Received();
  sink_.ShowDownloadProgress(progress);
  // No pause between rounds over POP3: the next chunk is on its way as soon
  // as one is acknowledged, and the login gate paces the logins. A kept IMAP
  // connection waits for news after a round that brought nothing, short at
  // first, so that it does not ask the server without a break.
  Retries retries = StartRetries();
  Backoff quiet(kFirstAcknowledgementPause, kFlagPeriod);
  run.silence.emplace(clock_.TickCount(), window_.load());
  while (!stop.stop_requested()) {
    Round round = DownloadRound(workFile, run, progress, stop);
    if (round == Round::Ended) {
      run.complete = run.workFileOk;
      break;
    }
    if (round == Round::Unreachable) {
      WaitToRetry(retries, Service::Receiving, stop);
    } else {
      retries.backoff.Reset();
      if (!run.quietRound) {
        quiet.Reset();
      } else {
        transport_.WaitForNews(Settings(), quiet.NextPause(), stop);
      }
      // Only an owner that has sent chunks of the extension is asked again: the
      // first request waits in its mailbox, and a plain owner would serve twice.
      if (run.mode == DownloadRun::Mode::Placed && run.silence->TimeToAskAgain(clock_.TickCount()))
        AskAgain(run, progress, stop);
    }
  }
  // The owner stops sending at once; a plain owner never hears of it.
  if (run.mode == DownloadRun::Mode::Placed && !run.end &&
      !Send(ExchangeKind::FileRecv, run.peer, kFileRecvBody, stop,
            CancelHeaders(run.placed->Id()))) {
    givenUp_.Add(run.peer, run.placed->Id(), clock_.TickCount());
  }
}

void Engine::AnswerGivenUpChunks(const ExchangeMails& mails) {
  for (const ExchangeMail& mail : mails) {
    if (std::optional<TransferEnd> end = ReadTransferEnd(mail.headers)) {
      givenUp_.Ended(mail.from, end->id);
      continue;
    }
    std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
    if (!place || !givenUp_.ChunkCame(mail.from, place->id, clock_.TickCount())) continue;
    // One attempt: the owner's next chunk brings the next, and chat waits meanwhile.
    std::stop_source once;
    once.request_stop();
    if (Send(ExchangeKind::FileRecv, mail.from, kFileRecvBody, once.get_token(),
             CancelHeaders(place->id))) {
      givenUp_.CancelSent(mail.from, place->id);
    }
  }
}

void Engine::AskAgain(DownloadRun& run, DownloadProgress& progress, std::stop_token stop) {
  if (!progress.peerSilent) {
    AddEventRow(run.peer, GetString(kPeerSilentFormat.c_str(), run.name.c_str()));
  }
  progress.peerSilent = true;
  sink_.ShowDownloadProgress(progress);
  // A new request of the same requester ends the owner's transfer, should it still run.
  Send(ExchangeKind::FileRequest, run.peer, run.name, stop,
       OfferHeaders(run.placed->Offer(window_)));
}

Engine::Round Engine::DownloadRound(File& workFile, DownloadRun& run, DownloadProgress& progress,
                                    std::stop_token stop) {
  ExchangeMails mails;
  bool reached = Fetch(ExchangeKind::FileData, mails, stop);
  run.quietRound = mails.empty();
  for (const ExchangeMail& mail : mails) {
    if (!EqualsIgnoreCase(mail.from, run.peer)) continue;
    // With the extension offered a chunk that carries its line is never
    // appended: one of this transfer proves that the owner speaks it, and the
    // plain chunks before it were left over from an earlier serve.
    if (run.placed && HasTransferHeader(mail.headers)) {
      const DownloadRun::Mode before = run.mode;
      Round round = TakePlacedMail(mail, run, progress, stop);
      if (before != DownloadRun::Mode::Placed && run.mode == DownloadRun::Mode::Placed) {
        RememberExtension(run.peer, true);
      }
      if (before == DownloadRun::Mode::Plain && run.mode == DownloadRun::Mode::Placed) {
        run.plainArrived = false;
        if (!DropPlainChunks(workFile)) ShowFileError(workFile);
      }
      if (round == Round::Ended) return Round::Ended;
      continue;
    }
    // A mail of the plain exchange amid this transfer's is one left over.
    if (run.mode == DownloadRun::Mode::Placed) continue;
    if (run.placed) run.mode = DownloadRun::Mode::Plain;
    if (Trim(mail.body).empty()) return Round::Ended;
    if (run.placed && !run.plainArrived) TakePlainAnswer(run, stop);
    run.plainArrived = true;
    std::string text = NormaliseChunkBody(mail.body);
    // A chunk that cannot be stored is not acknowledged: the download has failed.
    if (!workFile.Write(text.data(), text.size())) {
      run.workFileOk = false;
      return Round::Ended;
    }
    Send(ExchangeKind::FileRecv, mail.from, kFileRecvBody, stop);
    progress.received += DecodedLength(text);
    sink_.ShowDownloadProgress(progress);
  }
  return reached ? Round::Continue : Round::Unreachable;
}

void Engine::TakePlainAnswer(DownloadRun& run, std::stop_token stop) {
  // The owner's copy no longer speaks the extension (an end mark alone says nothing of that).
  RememberExtension(run.peer, false);
  // Without a list nothing would check the plain file's size.
  if (run.withoutList) run.listAsked = SendFileListRequest(run.peer, stop);
}

Engine::Round Engine::TakePlacedMail(const ExchangeMail& mail, DownloadRun& run,
                                     DownloadProgress& progress, std::stop_token stop) {
  PlacedDownload& placed = *run.placed;
  // Any mail of the peer's transfers shows that it is there.
  run.silence->Heard(clock_.TickCount());
  if (std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
      place && place->id == placed.Id()) {
    run.mode = DownloadRun::Mode::Placed;
    PlacedDownload::Taken taken = mail.chunkBytes.empty()
                                      ? placed.TakeChunk(*place, NormaliseChunkBody(mail.body))
                                      : placed.TakeChunkBytes(*place, mail.chunkBytes);
    if (taken == PlacedDownload::Taken::Failed) {
      run.workFileOk = false;
      return Round::Ended;
    }
    if (taken == PlacedDownload::Taken::Invalid) return Round::Continue;
    Send(ExchangeKind::FileRecv, mail.from, kFileRecvBody, stop,
         AckHeaders({placed.Id(), place->index}));
    if (taken == PlacedDownload::Taken::Stored) run.silence->ChunkCame(clock_.TickCount());
    // Without a list the checked chunk tells the size.
    if (!progress.expected) progress.expected = place->size;
    progress.received = placed.Received();
    progress.peerSilent = false;
    sink_.ShowDownloadProgress(progress);
    return Round::Continue;
  }
  if (std::optional<TransferEnd> end = ReadTransferEnd(mail.headers);
      end && end->id == placed.Id()) {
    run.mode = DownloadRun::Mode::Placed;
    run.end = *end;
    Send(ExchangeKind::FileRecv, mail.from, kFileRecvBody, stop, AckHeaders({placed.Id(), {}}));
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
    switch (placed.Finish(*run.end, StopToken())) {
      case PlacedDownload::Ending::Complete:
        if (listedSize && *listedSize != run.end->size) {
          outcome = DownloadOutcome::WrongSize;
          resumable = false;
        } else if (std::optional<std::string> path = placed.Install()) {
          AddDownloadedRow(peer, name, *path);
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
      case PlacedDownload::Ending::Stopped:
        // All is there: the next download needs only the end mark.
        outcome = DownloadOutcome::Abandoned;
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
  std::optional<std::string> kept;
  if (complete && !arrived && listedSize != std::uint64_t{0}) {
    // The end mark alone is an empty file only when the list says so: the
    // owner answers so too when it cannot open the file.
    outcome = DownloadOutcome::PeerCouldNotSend;
  } else if (arrived || complete) {
    std::optional<DecodedFile> decoded;
    if (workFile.IsOpen()) decoded = AssembleDownload(workFile);
    if (decoded && decoded->cut) {
      outcome = DownloadOutcome::Abandoned;
    } else if (decoded && complete) {
      if (listedSize && decoded->size != *listedSize) {
        outcome = DownloadOutcome::WrongSize;
      } else if (std::optional<std::string> path =
                     MoveToFreeDownloadPath(decoded->path, startFolder_, name)) {
        AddDownloadedRow(peer, name, *path);
        return DownloadOutcome::Complete;
      }
    }
    if (outcome == DownloadOutcome::Complete) outcome = DownloadOutcome::Failed;
    if (decoded && decoded->size > 0) kept = KeepAsPart(decoded->path, startFolder_, name);
    if (decoded && !kept) RemoveFile(decoded->path);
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
  // On the disk before it has its name in Down; a stop keeps
  // what is decoded so far, the start of the file.
  const bool whole = DecodeBase64File(workFile, decoded, kDecodePieceLength, StopToken());
  if ((!whole && !Stopping()) || !decoded.Sync()) {
    ShowFileError(workFile.LastError().empty() ? decoded : workFile);
    RemoveFile(decoded.Path());
    return std::nullopt;
  }
  return DecodedFile{decoded.Path(), decoded.Length(), !whole};
}
