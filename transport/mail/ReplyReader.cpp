/*
 * Cuts the bytes received from the mail socket into lines and gathers these into replies, status
 * lines and multi-line answers. ReadLine does the cutting; the public readers call it between
 * StartReply and EndReply, so one deadline spans the whole reply, however many reads it takes.
 * Bytes past the last taken line stay in pending_ from begin_ on, where the next call looks before
 * it receives more.
 */
#include "ReplyReader.h"

#include "SocketError.h"

namespace {

constexpr int kReplyTooLong = 10040;  // WSAEMSGSIZE

}  // namespace

void ReplyReader::StartReply(std::chrono::milliseconds bound) {
  socket_.SetDeadline(MailSocket::Clock::now() + bound);
}

// Passes the result through so that a reader can end in one return. An argument such as
// SkipToFinalPeriod() is evaluated first, still under the deadline.
bool ReplyReader::EndReply(bool complete) {
  socket_.SetDeadline(MailSocket::Clock::time_point::max());
  return complete;
}

ReplyReader::Line ReplyReader::ReadLine(std::string& text, std::size_t limit) {
  for (;;) {
    std::size_t end = pending_.find('\n', begin_ + scanned_);
    if (end != std::string::npos) {
      std::size_t length = end + 1 - begin_;
      // Nothing has moved yet, so the long line stays whole in pending_ and SkipToFinalPeriod can
      // start at its beginning.
      if (text.size() + length > limit) return Line::kTooLong;
      text.append(pending_, begin_, length);
      begin_ = end + 1;
      scanned_ = 0;
      // Taken bytes go once they are the larger part, so each byte moves at most twice.
      if (begin_ > pending_.size() / 2) {
        pending_.erase(0, begin_);
        begin_ = 0;
      }
      return Line::kTaken;
    }
    // After "250 O" scanned_ is 5, so the next search looks only at new bytes.
    scanned_ = pending_.size() - begin_;
    // Without this check a line that never ends would let pending_ grow past the limit.
    if (text.size() + scanned_ > limit) return Line::kTooLong;
    std::size_t before = pending_.size();
    if (socket_.ReceiveText(pending_) == before) return Line::kEnded;
  }
}

bool ReplyReader::ReadLineWithin(std::string& text, std::size_t limit) {
  Line line = ReadLine(text, limit);
  if (line == Line::kTooLong) socket_.Fail(kReplyTooLong);
  return line == Line::kTaken;
}

bool ReplyReader::SkipToFinalPeriod() {
  // The unfinished line at the end of what arrived is kept only while it may
  // still become ".\r\n"; a longer one is dropped and remembered as such.
  bool midLine = false;
  for (;;) {
    for (std::size_t end; (end = pending_.find('\n', begin_)) != std::string::npos;) {
      std::string_view line(pending_.data() + begin_, end - begin_);
      begin_ = end + 1;
      if (!midLine && (line == "." || line == ".\r")) {
        pending_.erase(0, begin_);
        begin_ = 0;
        scanned_ = 0;
        return true;
      }
      midLine = false;
    }
    // Two bytes may still be ".\r"; three without a line feed cannot. After "abc" is dropped, an
    // arriving ".\n" only ends that line and is not taken for the final period.
    midLine = midLine || pending_.size() - begin_ > 2;
    pending_.erase(0, midLine ? pending_.size() : begin_);
    begin_ = 0;
    scanned_ = 0;
    std::size_t before = pending_.size();
    if (socket_.ReceiveText(pending_) == before) return false;
  }
}

bool ReplyReader::ReadSmtpReply(std::string& reply, std::chrono::milliseconds bound) {
  StartReply(bound);
  reply.clear();
  for (;;) {
    std::size_t start = reply.size();
    if (!ReadLineWithin(reply, kReplyLimit)) return EndReply(false);
    // "250-" continues the reply; "250 ", "250" and anything shorter end it.
    if (reply.size() - start < 4 || reply[start + 3] != '-') return EndReply(true);
  }
}

bool ReplyReader::ReadStatusLine(std::string& line, std::chrono::milliseconds bound) {
  StartReply(bound);
  line.clear();
  return EndReply(ReadLineWithin(line, kReplyLimit));
}

bool ReplyReader::ReadMultiLine(std::string& text, std::size_t limit,
                                std::chrono::milliseconds bound) {
  StartReply(bound);
  for (;;) {
    std::size_t start = text.size();
    if (!ReadLineWithin(text, limit)) return EndReply(false);
    std::string_view line(text.data() + start, text.size() - start);
    if (line == ".\r\n" || line == ".\n") return EndReply(true);
  }
}

ReplyReader::Answer ReplyReader::ReadMultiLineOrSkip(std::string& text, std::size_t limit,
                                                     std::chrono::milliseconds bound) {
  StartReply(bound);
  const std::size_t before = text.size();
  for (;;) {
    std::size_t start = text.size();
    Line read = ReadLine(text, limit);
    if (read == Line::kEnded) {
      EndReply(false);
      return Answer::kBroken;
    }
    if (read == Line::kTooLong) {
      // Removes this answer's lines but keeps what the caller had in the text before.
      text.resize(before);
      return EndReply(SkipToFinalPeriod()) ? Answer::kTooLong : Answer::kBroken;
    }
    std::string_view line(text.data() + start, text.size() - start);
    if (line == ".\r\n" || line == ".\n") {
      EndReply(true);
      return Answer::kComplete;
    }
  }
}

void ReplyReader::DiscardPending() {
  pending_.clear();
  begin_ = 0;
  scanned_ = 0;
}
