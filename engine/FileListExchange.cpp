#include "Engine.h"
#include "EngineTexts.h"
#include "ExchangeBodies.h"
#include "OfferedFiles.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"

FileListOutcome Engine::RequestFileList(WorkerWait& wait) {
  FileListOutcome outcome = FileListOutcome::NoAnswer;
  wait.Run({}, [&](const std::atomic<bool>& done) {
    if (std::optional<std::string> failure =
            CatchAtThreadBoundary([&] { outcome = RequestWorker(done); })) {
      AddEventRow(PeerAddress(), GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
    return outcome == FileListOutcome::Received ? 0 : 1;
  });
  return outcome;
}

FileListOutcome Engine::RequestWorker(const std::atomic<bool>& done) {
  fileListReceived_ = false;
  if (!Send(ExchangeKind::Request, PeerAddress(), kRequestBody, done)) {
    return FileListOutcome::NotSent;
  }
  for (;;) {
    if (fileListReceived_) return FileListOutcome::Received;
    if (stop_ || done) return FileListOutcome::NoAnswer;
    clock_.Sleep(kFlagPeriod);
  }
}

void Engine::ReceiveRequest(const ExchangeMails& mails) {
  for (const ExchangeMail& mail : mails) {
    const std::string& sender = mail.from;
    if (!IsKnownPeer(sender)) continue;
    AddEventRow(sender, kFileListRequestedText);
    FileListBody list = BuildFileListBody(ListOfferedFiles(startFolder_));
    if (list.leftOut > 0) AddEventRow(sender, GetString(kFileListCutFormat.c_str(), list.leftOut));
    Send(ExchangeKind::FileInfo, sender, list.body, neverDone_);
  }
}

void Engine::ReceiveFileInfo(const ExchangeMails& mails) {
  for (const ExchangeMail& mail : mails) {
    if (!IsPeer(mail.from)) continue;
    StringArray tokens = FileListTokens(mail.body);
    {
      std::lock_guard lock(mutex_);
      fileList_ = std::move(tokens);
    }
    fileListReceived_ = true;
    return;
  }
}
