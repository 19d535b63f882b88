#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Backoff.h"
#include "EngineClock.h"
#include "OwnerFile.h"
#include "OwnerMail.h"
#include "RetransmitTimer.h"
#include "SendWindow.h"
#include "TransferHeaders.h"

// The owner's side of one transfer with the extension: the file hashed, the
// resume decided, chunks kept in flight up to a window that adapts to the round
// trips and sent again when their acknowledgements are overdue, then the end
// mark, sent again while its acknowledgement is overdue.
class OwnerTransfer {
 public:
  enum class Phase {
    Hashing,     // the file read through once before the first chunk
    Sending,     // chunks in flight
    Ending,      // the end mark out, its acknowledgement awaited
    Ended,       // the end mark acknowledged, or sent its times
    Unreadable,  // the file could not be opened or read before the first chunk
    Superseded,  // the requester asked again: it gave this transfer up
    Cancelled,   // the requester said that it gave this transfer up
    Abandoned,   // stopped, a mail not sent, or no acknowledgement within the limit
  };
  struct Limits {
    std::uint32_t window;                 // the most chunks in flight, whatever the asker offers
    std::uint64_t chunkCap = kChunkSize;  // the largest chunk, whatever the asker offers
    std::uint64_t bytesInFlight;          // the most bytes of the file in flight
    std::uint32_t firstWindow;            // chunks in flight before any round trip is known
    std::size_t parallelSends;            // chunk mails sent at the same time
    std::uint64_t sendBytes;              // the most bytes of chunks sent at the same time
    int endMarkSends;                     // sends of the end mark without its acknowledgement
    std::uint32_t firstPause;             // between looks at the mailbox after a send,
    std::uint32_t longestPause;           // doubling up to this
    std::uint32_t acknowledgementLimit;   // without any acknowledgement, then it gives up
  };

  OwnerTransfer(const TransferOffer& offer, const Limits& limits, OwnerMail& mail,
                EngineClock& clock, std::stop_token stop);

  // Serves the file at `path`; the phase it ended in.
  Phase Run(const std::string& path);
  Phase CurrentPhase() const { return phase_; }
  // Where the chunks started: the asker's resume offset, or 0.
  std::uint64_t Start() const { return start_; }
  // The bytes of each chunk but the last, as agreed with the asker.
  std::uint64_t ChunkSize() const { return chunkSize_; }
  // The file changed while it was sent: the end mark gave the hashed file's
  // size and SHA-256, which what the asker holds does not match.
  bool FileChanged() const { return file_.SentBytes() == OwnerFile::Sent::Changed; }

 private:
  struct InFlight {
    std::uint32_t sentAt;
    bool resent;
  };
  // The asker's start, whole chunks or the whole file, when it is this file's start.
  std::uint64_t ResumeStart() const;
  ChunkPlace PlaceOf(std::uint64_t index) const;
  // Sends the chunks, parallelSends at a time and within sendBytes; false when
  // one could not be read or sent.
  bool Send(const std::vector<std::uint64_t>& indices, bool resent);
  // The chunks after the last one sent while the window has room.
  bool SendFresh();
  bool SendOverdue();
  // One look at the mailbox; false when it could not be read.
  bool TakeReplies();
  // Before the next look; false when the transfer is to be given up.
  bool Wait(bool reached);
  // Superseded or Cancelled once the requester has given the transfer up.
  std::optional<Phase> GivenUp() const;
  Phase SendChunks();
  Phase SendEndMark();

  const TransferOffer offer_;
  const Limits limits_;
  OwnerMail& mail_;
  EngineClock& clock_;
  const std::stop_token stop_;

  Phase phase_ = Phase::Hashing;
  const std::uint64_t chunkSize_;
  OwnerFile file_;
  std::uint64_t start_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, InFlight> inFlight_;
  RetransmitTimer timer_;
  SendWindow window_;
  Backoff pause_;
  std::uint32_t progressAt_ = 0;
  std::uint64_t acknowledgedBytes_ = 0;  // from the start
  bool endAcknowledged_ = false;
  bool superseded_ = false;
  bool cancelled_ = false;
};
