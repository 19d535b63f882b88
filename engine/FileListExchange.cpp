/*
 * Runs both sides of the file list exchange by mail. The asking side sends a request, then sleeps
 * until another thread passes the peer's answer to ReceiveFileInfo, which stores the list and
 * wakes it. The answering side mails its offered files to each known sender. The list, its dates
 * and the received flag are set together under mutex_.
 */
#include "Engine.h"
#include "EngineTexts.h"
#include "ExchangeBodies.h"
#include "LinkedStop.h"
#include "OfferedFiles.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"

FileListOutcome Engine::RequestFileList(WorkerWait& wait) {
  FileListOutcome outcome = FileListOutcome::NoAnswer;
  wait.Run({}, [&](std::stop_token cancel) {
    const LinkedStop stop(StopToken(), std::move(cancel));
    if (std::optional<std::string> failure =
            CatchAtThreadBoundary([&] { outcome = RequestWorker(stop.Token()); })) {
      AddEventRow(PeerAddress(), GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
    return outcome == FileListOutcome::Received ? 0 : 1;
  });
  return outcome;
}

FileListOutcome Engine::RequestWorker(std::stop_token stop) {
  if (!SendFileListRequest(PeerAddress(), stop)) return FileListOutcome::NotSent;
  return AwaitFileList(stop) ? FileListOutcome::Received : FileListOutcome::NoAnswer;
}

bool Engine::SendFileListRequest(const std::string& peer, std::stop_token stop) {
  // Lowered before the send: an answer that came while Send still ran would otherwise be wiped
  // out, and the wait would miss it.
  fileListReceived_ = false;
  const MailHeaders wish = Settings().extensions ? DatesWishHeaders() : MailHeaders{};
  return Send(ExchangeKind::Request, peer, kRequestBody, stop, wish);
}

bool Engine::AwaitFileList(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The flag is tested before sleeping, so an early answer returns at once. After a stop the flag
  // still decides the result.
  return fileListArrived_.wait(lock, stop, [&] { return fileListReceived_.load(); });
}

void Engine::ReceiveRequest(const ExchangeMails& mails) {
  for (const ExchangeMail& mail : mails) {
    const std::string& sender = mail.from;
    if (!IsKnownPeer(sender)) continue;
    AddEventRow(sender, kFileListRequestedText);
    const StringArray paths = ListOfferedFiles(startFolder_);
    FileListBody list = BuildFileListBody(paths);
    if (list.leftOut > 0) AddEventRow(sender, GetString(kFileListCutFormat.c_str(), list.leftOut));
    MailHeaders dates;
    if (Settings().extensions && WishesDates(mail.headers)) {
      // Counts only paths that fit the body: 10 paths with 3 left out pass 7.
      dates = FileDatesHeaders(OfferedFileDates(paths, paths.size() - list.leftOut));
    }
    Send(ExchangeKind::FileInfo, sender, list.body, StopToken(), dates);
  }
}

void Engine::ReceiveFileInfo(const ExchangeMails& mails) {
  for (const ExchangeMail& mail : mails) {
    if (!IsPeer(mail.from)) continue;
    StringArray tokens = FileListTokens(mail.body);
    // A name and its size make an entry; a name without its size is one too.
    std::optional<FileDates> dates =
        Settings().extensions ? ReadFileDates(mail.headers, (tokens.size() + 1) / 2) : std::nullopt;
    {
      std::lock_guard lock(mutex_);
      fileList_ = std::move(tokens);
      // Without dates an empty set replaces the old one, so an earlier list's dates never stay
      // beside new names.
      fileDates_ = dates.value_or(FileDates{});
      fileListReceived_ = true;
    }
    fileListArrived_.notify_all();
    // The first mail from the peer settles it; later ones in the batch are dropped.
    return;
  }
}
