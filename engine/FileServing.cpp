#include <cstdint>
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
#include "TextUtil.h"

void Engine::ReceiveFileRequest(const StringArray& mails) {
  for (const std::string& mail : mails) {
    std::string requester = GetFrom(mail);
    std::string name = RequestedFileName(GetBody(mail));
    if (!IsKnownPeer(requester) || !IsPlainFileName(name)) continue;
    AddEventRow(requester, name + kDownloadRequestedText);
    RemoveChunkFiles(startFolder_);
    // Acknowledgements left from a transfer that was cut off would release this one's
    // chunks before the requester has taken them.
    StringArray leftOver;
    Fetch(ExchangeKind::FileRecv, leftOver);
    // A file that cannot be read whole gets no end mark: the requester must not take
    // a part for the file.
    if (std::optional<int> count = SplitFile(FindOfferedFile(name))) Serve(requester, *count);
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

std::optional<int> Engine::SplitFile(const std::string& path) {
  File source;
  if (!OpenFile(source, path, File::Mode::Read)) return 0;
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
    File chunk;
    // A chunk that cannot be written ends the split; the requester gets the end mark alone.
    if (!OpenFile(chunk, ChunkFilePath(startFolder_, count), File::Mode::CreateWrite) ||
        !chunk.Write(buffer.data, static_cast<std::size_t>(read))) {
      return 0;
    }
    ++count;
    if (static_cast<std::size_t>(read) < kChunkSize) break;
  }
  return count;
}

bool Engine::Serve(const std::string& requester, int count) {
  for (int i = 0; i < count; ++i) {
    ByteBuffer bytes;
    {
      File chunk;
      if (!OpenFile(chunk, ChunkFilePath(startFolder_, i), File::Mode::Read)) return false;
      bytes.Allocate(static_cast<std::int32_t>(chunk.Length()));
      if (chunk.Read(bytes.data, static_cast<std::size_t>(bytes.size)) != bytes.size) return false;
    }
    ByteBuffer text;
    Base64Encode(text, bytes);
    std::string_view base64(reinterpret_cast<const char*>(text.data),
                            (static_cast<std::size_t>(bytes.size) + 2) / 3 * 4);
    if (!SendMail(requester, ChunkSubject(), BreakIntoLines(base64), false, neverDone_) ||
        !WaitForAcknowledgement(requester)) {
      return false;
    }
  }
  return Send(ExchangeKind::FileData, requester, "", neverDone_);
}

// Only the requester's FileRecv mails acknowledge; others are taken and dropped.
bool Engine::WaitForAcknowledgement(const std::string& requester) {
  std::uint32_t sent = clock_.TickCount();
  Retries retries = StartRetries();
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
      clock_.Sleep(kFlagPeriod);
    } else {
      WaitToRetry(retries, Service::Receiving, neverDone_);
    }
  }
}
