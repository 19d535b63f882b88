#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "EngineClock.h"
#include "TransferHeaders.h"

// One chunk mail of a transfer: its place and the file's bytes there.
struct OwnerChunk {
  ChunkPlace place;
  std::string bytes;
};

// What one look at the owner's mailbox brought for a transfer.
struct OwnerReplies {
  // The requester's acknowledgements of this transfer: chunk indices, or
  // nothing for the end mark.
  std::vector<std::optional<std::uint64_t>> acknowledged;
  // The requester asked for a file again: it has given this transfer up.
  bool askedAgain = false;
  // The requester said that it gave this transfer up.
  bool cancelled = false;
};

// The mail an owner's transfer sends and takes: the engine's, or a test's.
class OwnerMail {
 public:
  virtual ~OwnerMail() = default;
  // The chunk mails, all at the same time; false when one could not be sent.
  virtual bool SendChunks(const std::vector<OwnerChunk>& chunks) = 0;
  // The extension's end mark, or without one the plain end mark alone, which
  // an asker knows as a file the owner could not send.
  virtual bool SendEndMark(const std::optional<TransferEnd>& end) = 0;
  // Nothing when the mailbox could not be read.
  virtual std::optional<OwnerReplies> TakeReplies() = 0;
  // The wait before the mailbox is tried again after it could not be read;
  // false when it was cut short.
  virtual bool WaitToRetry() = 0;
  // The pause between looks for replies; false when `stop` cut it short. The
  // engine's ends early when news of the mailbox come.
  virtual bool Pause(std::uint32_t milliseconds, EngineClock& clock, std::stop_token stop) {
    return clock.Sleep(milliseconds, std::move(stop));
  }
  // How much of the file the requester has: the bytes it acknowledged, from
  // the start a resume kept, of the file's size.
  virtual void ShowSent(std::uint64_t /*sent*/, std::uint64_t /*size*/) {}
};
