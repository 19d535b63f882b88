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
  fileListReceived_ = false;
  if (!Send(ExchangeKind::Request, PeerAddress(), kRequestBody, stop)) {
    return FileListOutcome::NotSent;
  }
  std::unique_lock lock(mutex_);
  return fileListArrived_.wait(lock, stop, [&] { return fileListReceived_.load(); })
             ? FileListOutcome::Received
             : FileListOutcome::NoAnswer;
}

void Engine::ReceiveRequest(const ExchangeMails& mails) {
  for (const ExchangeMail& mail : mails) {
    const std::string& sender = mail.from;
    if (!IsKnownPeer(sender)) continue;
    AddEventRow(sender, kFileListRequestedText);
    FileListBody list = BuildFileListBody(ListOfferedFiles(startFolder_));
    if (list.leftOut > 0) AddEventRow(sender, GetString(kFileListCutFormat.c_str(), list.leftOut));
    Send(ExchangeKind::FileInfo, sender, list.body, StopToken());
  }
}

void Engine::ReceiveFileInfo(const ExchangeMails& mails) {
  for (const ExchangeMail& mail : mails) {
    if (!IsPeer(mail.from)) continue;
    StringArray tokens = FileListTokens(mail.body);
    {
      std::lock_guard lock(mutex_);
      fileList_ = std::move(tokens);
      fileListReceived_ = true;
    }
    fileListArrived_.notify_all();
    return;
  }
}
