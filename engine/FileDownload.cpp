#include <cstdint>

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

}  // namespace

DownloadOutcome Engine::Download(WorkerWait& wait) {
  const std::string workPath = WorkFilePath(startFolder_);
  RemoveFile(workPath);
  const std::string peer = PeerAddress();
  const std::string name = SelectedFileName();
  DownloadOutcome outcome = DownloadOutcome::Refused;
  if (IsUsablePeerAddress(peer) && IsPlainFileName(name)) {
    bool complete = false;
    bool workFileOk = false;
    wait.Run(GetString(kDownloadingFormat, name.c_str()), [&](const std::atomic<bool>& done) {
      return DownloadWorker(done, complete, workFileOk);
    });
    if (!workFileOk || !AssembleDownload(name)) {
      outcome = DownloadOutcome::Failed;
    } else {
      outcome = complete ? DownloadOutcome::Complete : DownloadOutcome::Abandoned;
    }
  }
  AddEventRow(peer, name + kDownloadEndedText);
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
  Backoff backoff;
  while (!done && !stop_) {
    Round round = DownloadRound(workFile, workFileOk, progress, done);
    if (round == Round::Ended) {
      complete = workFileOk;
      break;
    }
    if (round == Round::Unreachable) {
      Pause(backoff.NextPause(), done);
    } else {
      backoff.Reset();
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

// Decodes the work file into Down in pieces, so that files of any size fit.
bool Engine::AssembleDownload(const std::string& name) {
  File destination;
  if (!OpenFile(destination, DownFolder(startFolder_) + "/" + name, File::Mode::CreateWrite)) {
    return false;
  }
  File workFile;
  if (!OpenFile(workFile, WorkFilePath(startFolder_), File::Mode::Read)) return false;
  return DecodeBase64File(workFile, destination);
}
