#include <algorithm>
#include <deque>
#include <optional>
#include <thread>

#include "ChunkMail.h"
#include "ChunkSizes.h"
#include "Engine.h"
#include "EngineFolders.h"
#include "EngineTexts.h"
#include "ExchangeBodies.h"
#include "OfferedFiles.h"
#include "OwnerFile.h"
#include "OwnerTransfer.h"
#include "PathUtil.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"

namespace {

// Tells the sink that a serve runs, and that it ended, also when it throws.
class ServingShown {
 public:
  ServingShown(EventSink& sink, ServingNotice notice) : sink_(sink), notice_(std::move(notice)) {
    sink_.ShowServing(notice_);
  }
  ServingShown(const ServingShown&) = delete;
  ServingShown& operator=(const ServingShown&) = delete;
  ~ServingShown() {
    notice_.ended = true;
    sink_.ShowServing(notice_);
  }
  void ShowSent(std::uint64_t sent, std::uint64_t size) {
    notice_.sent = sent;
    notice_.size = size;
    sink_.ShowServing(notice_);
  }
  // The end, when it comes, tells of the requester's cancel.
  void Cancelled() { notice_.cancelled = true; }

 private:
  EventSink& sink_;
  ServingNotice notice_;
};

}  // namespace

// The engine's mail for one transfer of the extension: the requester's
// acknowledgements of it, file list requests answered and FileRequests queued
// while it waits, and the retry wait of every loop when the mailbox is out of reach.
class Engine::ServingMail : public OwnerMail {
 public:
  ServingMail(Engine& engine, std::string requester, std::string id,
              std::deque<ExchangeMail>& requests, const ServeProgress& showSent)
      : engine_(engine),
        requester_(std::move(requester)),
        id_(std::move(id)),
        requests_(requests),
        showSent_(showSent),
        retries_(engine.StartRetries()) {}

  bool SendChunks(const std::vector<OwnerChunk>& chunks) override {
    return engine_.SendChunks(requester_, chunks);
  }
  bool SendEndMark(const std::optional<TransferEnd>& end) override {
    return engine_.Send(ExchangeKind::FileData, requester_, "", engine_.StopToken(),
                        end ? EndHeaders(*end) : MailHeaders{});
  }
  std::optional<OwnerReplies> TakeReplies() override {
    MailsByKind mails;
    const bool reached =
        engine_
            .FetchKinds({ExchangeKind::FileRecv, ExchangeKind::FileRequest, ExchangeKind::Request},
                        mails, engine_.StopToken())
            .ok;
    // An asker may ask for the list before it asks for the file again.
    engine_.ReceiveRequest(mails[ExchangeKind::Request]);
    OwnerReplies replies;
    for (ExchangeMail& request : mails[ExchangeKind::FileRequest]) {
      replies.askedAgain = replies.askedAgain || EqualsIgnoreCase(request.from, requester_);
      requests_.push_back(std::move(request));
    }
    for (const ExchangeMail& mail : mails[ExchangeKind::FileRecv]) {
      if (!EqualsIgnoreCase(mail.from, requester_)) continue;
      replies.cancelled = replies.cancelled || ReadCancelledId(mail.headers) == id_;
      std::optional<TransferAck> ack = ReadTransferAck(mail.headers);
      if (ack && ack->id == id_) replies.acknowledged.push_back(ack->index);
    }
    if (!reached) return std::nullopt;
    retries_.backoff.Reset();
    return replies;
  }
  bool WaitToRetry() override {
    return engine_.WaitToRetry(retries_, Service::Receiving, engine_.StopToken());
  }
  bool Pause(std::uint32_t milliseconds, EngineClock&, std::stop_token stop) override {
    engine_.PauseForNews(milliseconds, stop);
    return !stop.stop_requested();
  }
  void ShowSent(std::uint64_t sent, std::uint64_t size) override { showSent_(sent, size); }

 private:
  Engine& engine_;
  const std::string requester_;
  const std::string id_;
  std::deque<ExchangeMail>& requests_;
  const ServeProgress& showSent_;
  Retries retries_;
};

namespace {

bool AskedAgain(const std::string& requester, std::deque<ExchangeMail>::const_iterator later,
                std::deque<ExchangeMail>::const_iterator end) {
  return std::any_of(later, end, [&](const ExchangeMail& request) {
    return EqualsIgnoreCase(request.from, requester);
  });
}

// Whether one of the requester's FileRecv mails gives the transfer `id` up.
bool Cancels(const ExchangeMails& fileRecvs, const std::string& requester, const std::string& id) {
  return std::ranges::any_of(fileRecvs, [&](const ExchangeMail& mail) {
    return EqualsIgnoreCase(mail.from, requester) && ReadCancelledId(mail.headers) == id;
  });
}

}  // namespace

void Engine::ReceiveFileRequest(const ExchangeMails& mails) {
  // Requests taken while a transfer of the extension ran join the queue.
  std::deque<ExchangeMail> queue(mails.begin(), mails.end());
  for (; !queue.empty(); queue.pop_front()) {
    const ExchangeMail mail = queue.front();
    const std::string& requester = mail.from;
    std::string name = RequestedFileName(mail.body);
    if (!IsKnownPeer(requester) || !IsPlainFileName(name)) continue;
    // Without the offer, or with the extension off here, the plain exchange.
    std::optional<TransferOffer> offer;
    if (Settings().extensions) offer = ReadOffer(mail.headers);
    // An asker that asked again while this request waited has given it up.
    if (offer && AskedAgain(requester, std::next(queue.begin()), queue.end())) continue;
    AddEventRow(requester, name + kDownloadRequestedText);
    // Names reserved for chunk files are never offered; left ones go.
    RemoveChunkFiles(startFolder_);
    // Acknowledgements left from a transfer that was cut off would release this one's
    // chunks before the requester has taken them.
    ExchangeMails leftOver;
    Fetch(ExchangeKind::FileRecv, leftOver, StopToken());
    if (offer && Cancels(leftOver, requester, offer->id)) continue;
    const std::string path = FindOfferedFile(name);
    ServingNotice serving;
    serving.requester = requester;
    serving.name = name;
    ServingShown shown(sink_, serving);
    const ServeProgress showSent = [&](std::uint64_t sent, std::uint64_t size) {
      shown.ShowSent(sent, size);
    };
    ServeEnd end;
    if (offer) {
      end = ServeWindowed(requester, path, *offer, queue, showSent);
    } else {
      end.fileChanged = Serve(requester, path, showSent);
    }
    if (end.cancelled) shown.Cancelled();
    if (end.fileChanged) AddEventRow(requester, name + kServedFileChangedText);
  }
}

// The file list names files of sub-folders too, so a name that is not in the top
// level of Up is the first file of that name in the listing's order.
std::string Engine::FindOfferedFile(const std::string& name) const {
  for (const std::string& path : ListOfferedFiles(startFolder_)) {
    if (GetFileName(path) == name) return path;
  }
  return UpFolder(startFolder_) + "/" + name;
}

bool Engine::SendChunk(const std::string& requester, const OwnerChunk& chunk) {
  return SendMail(ChunkMail(requester, chunk), StopToken());
}

bool Engine::SendChunks(const std::string& requester, const std::vector<OwnerChunk>& chunks) {
  // In turns, so that the chunks arrive about in their order.
  std::vector<std::vector<ExchangeMail>> sessions(std::min(sendSessions_.load(), chunks.size()));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    sessions[i % sessions.size()].push_back(ChunkMail(requester, chunks[i]));
  }
  if (sessions.size() == 1) return SendMails(std::move(sessions[0]), StopToken());
  // Not a vector<bool>: each thread writes its own element.
  std::vector<char> sent(sessions.size(), false);
  {
    std::vector<std::jthread> sends;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      sends.emplace_back([&, i] {
        if (std::optional<std::string> failure = CatchAtThreadBoundary(
                [&] { sent[i] = SendMails(std::move(sessions[i]), StopToken()); })) {
          AddEventRow(requester, GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
        }
      });
    }
  }  // every send has ended
  return std::ranges::all_of(sent, [](char one) { return one != 0; });
}

bool Engine::Serve(const std::string& requester, const std::string& path,
                   const ServeProgress& showSent) {
  OwnerFile file;
  switch (file.Hash(path, 0, StopToken())) {
    case OwnerFile::Hashed::Yes:
      break;
    case OwnerFile::Hashed::CannotOpen:
      // The asker knows the end mark alone as a file the owner could not send.
      Send(ExchangeKind::FileData, requester, "", StopToken());
      return false;
    case OwnerFile::Hashed::CannotRead:
    case OwnerFile::Hashed::Stopped:
      // Nothing went out: the asker must not take a part for the file.
      return false;
  }
  file.SendFrom(0);
  std::uint64_t sent = 0;
  showSent(sent, file.Size());
  for (std::uint64_t index = 0; index < file.ChunkCount(); ++index) {
    std::optional<std::string> bytes = file.ReadChunk(index);
    if (!bytes) break;
    const std::uint64_t length = bytes->size();
    if (!SendChunk(requester, {{}, std::move(*bytes)}) || !WaitForAcknowledgement(requester)) {
      return false;
    }
    sent += length;
    showSent(sent, file.Size());
  }
  // After chunks the end mark says that they were the file: only when they were the hashed one.
  switch (file.SentBytes()) {
    case OwnerFile::Sent::AsHashed:
      Send(ExchangeKind::FileData, requester, "", StopToken());
      return false;
    case OwnerFile::Sent::Partly:
      return false;
    case OwnerFile::Sent::Changed:
      return true;
  }
  return false;
}

std::uint64_t Engine::ChunkCap() const {
  const std::int64_t announced = smtpSize_;
  if (announced <= 0) return chunkCap_;
  return std::min<std::uint64_t>(chunkCap_, LargestChunkFor(static_cast<std::uint64_t>(announced)));
}

Engine::ServeEnd Engine::ServeWindowed(const std::string& requester, const std::string& path,
                                       const TransferOffer& offer,
                                       std::deque<ExchangeMail>& requests,
                                       const ServeProgress& showSent) {
  ServingMail mail(*this, requester, offer.id, requests, showSent);
  const OwnerTransfer::Limits limits{.window = kMaxWindow,
                                     .chunkCap = ChunkCap(),
                                     .bytesInFlight = kMaxBytesInFlight,
                                     .firstWindow = SendWindow::kFirst,
                                     .parallelSends = kParallelSends,
                                     .sendBytes = kMaxBytesSentAtOnce,
                                     .endMarkSends = kEndMarkSends,
                                     .firstPause = kFirstAcknowledgementPause,
                                     .longestPause = kFlagPeriod,
                                     .acknowledgementLimit = acknowledgementLimit_};
  OwnerTransfer transfer(offer, limits, mail, clock_, StopToken());
  const OwnerTransfer::Phase phase = transfer.Run(path);
  return {transfer.FileChanged(), phase == OwnerTransfer::Phase::Cancelled};
}

// Only the requester's FileRecv mails acknowledge; others are taken and dropped.
bool Engine::WaitForAcknowledgement(const std::string& requester) {
  std::uint32_t sent = clock_.TickCount();
  Retries retries = StartRetries();
  // Short right after the send, growing to the flag period.
  Backoff pause(kFirstAcknowledgementPause, kFlagPeriod);
  for (;;) {
    ExchangeMails mails;
    bool reached = Fetch(ExchangeKind::FileRecv, mails, StopToken());
    for (const ExchangeMail& mail : mails) {
      if (EqualsIgnoreCase(mail.from, requester)) return true;
    }
    if (Stopping()) return false;
    if (clock_.TickCount() - sent >= acknowledgementLimit_) return false;
    if (reached) {
      retries.backoff.Reset();
      PauseForNews(pause.NextPause(), StopToken());
    } else {
      WaitToRetry(retries, Service::Receiving, StopToken());
    }
  }
}
