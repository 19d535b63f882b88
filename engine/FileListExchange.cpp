#include "Engine.h"
#include "EngineFolders.h"
#include "EngineTexts.h"
#include "ExchangeBodies.h"
#include "FileFinder.h"
#include "MailClient.h"
#include "PathUtil.h"

bool Engine::RequestFileList(WorkerWait& wait) {
  bool received = false;
  wait.Run({}, [&](const std::atomic<bool>& done) {
    int result = RequestWorker(done);
    received = result == 0;
    return result;
  });
  return received;
}

int Engine::RequestWorker(const std::atomic<bool>& done) {
  fileListReceived_ = false;
  if (!Send(ExchangeKind::Request, PeerAddress(), kRequestBody, done)) return 1;
  for (;;) {
    if (fileListReceived_) return 0;
    if (stop_ || done) return 1;
    clock_.Sleep(kFlagPeriod);
  }
}

void Engine::ReceiveRequest(const StringArray& mails) {
  for (const std::string& mail : mails) {
    std::string sender = GetFrom(mail);
    if (!IsKnownPeer(sender)) continue;
    AddEventRow(sender, kFileListRequestedText);
    StringArray paths;
    FileFinder().ListFiles(paths, UpFolder(startFolder_));
    std::string body = kFileInfoHead;
    for (const std::string& path : paths) {
      body += ',';
      body += GetFileName(path);
      body += ',';
      body += std::to_string(GetFileSize(path));
    }
    Send(ExchangeKind::FileInfo, sender, body, neverDone_);
  }
}

void Engine::ReceiveFileInfo(const StringArray& mails) {
  for (const std::string& mail : mails) {
    if (!IsPeer(GetFrom(mail))) continue;
    StringArray tokens = FileListTokens(GetBody(mail));
    {
      std::lock_guard lock(mutex_);
      fileList_ = std::move(tokens);
    }
    fileListReceived_ = true;
    return;
  }
}
