#include <cstdint>
#include <optional>

#include "Base64FileDecoder.h"
#include "Engine.h"
#include "EngineFolders.h"
#include "EngineTexts.h"
#include "File.h"
#include "MailClient.h"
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
    bool complete = false;
    bool workFileOk = false;
    wait.Run(GetString(kDownloadingFormat, name.c_str()), [&](const std::atomic<bool>& done) {
      return DownloadWorker(done, complete, workFileOk);
    });
    DownloadOutcome ended = !workFileOk ? DownloadOutcome::Failed
                            : complete  ? DownloadOutcome::Complete
                                        : DownloadOutcome::Abandoned;
    outcome = StoreDownload(peer, name, ended, listedSize);
  } else {
    AddEventRow(peer, name + kDownloadEndedText);
  }
  RemoveFile(workPath);
  return outcome;
}

int Engine::DownloadWorker(const std::atomic<bool>& done, bool& complete, bool& workFileOk) {
  File workFile;
  if (!OpenFile(workFile, WorkFilePath(startFolder_), File::Mode::CreateWrite)) return 0;
  workFileOk = true;
  // Chunks left over from an abandoned transfer would be taken as this file's first ones.
  StringArray leftOver;
  Fetch(ExchangeKind::FileData, leftOver);
  if (!Send(ExchangeKind::FileRequest, PeerAddress(), SelectedFileName(), done)) return 0;
  DownloadProgress progress;
  progress.expected = ListedSize(SelectedFileName());
  sink_.ShowDownloadProgress(progress);
  // No pause between rounds: the next chunk is on its way as soon as one is
  // acknowledged; only an unreadable mailbox makes the worker wait.
  Retries retries = StartRetries();
  while (!done && !stop_) {
    Round round = DownloadRound(workFile, workFileOk, progress, done);
    if (round == Round::Ended) {
      complete = workFileOk;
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

Engine::Round Engine::DownloadRound(File& workFile, bool& workFileOk, DownloadProgress& progress,
                                    const std::atomic<bool>& done) {
  StringArray mails;
  bool reached = Fetch(ExchangeKind::FileData, mails);
  for (const std::string& mail : mails) {
    std::string sender = GetFrom(mail);
    if (!IsPeer(sender)) continue;
    std::string body = GetBody(mail);
    if (Trim(body).empty()) return Round::Ended;
    std::string text = NormaliseChunkBody(body);
    // A chunk that cannot be stored is not acknowledged: the download has failed.
    if (!workFile.Write(text.data(), text.size())) {
      workFileOk = false;
      return Round::Ended;
    }
    Send(ExchangeKind::FileRecv, sender, kFileRecvBody, done);
    progress.received += DecodedLength(text);
    sink_.ShowDownloadProgress(progress);
  }
  return reached ? Round::Continue : Round::Unreachable;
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
