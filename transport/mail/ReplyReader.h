#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "MailSocket.h"

// Reads a server's replies line by line, keeping what arrived beyond the
// current reply for the next one, so that a reply is judged by its lines and
// never by how its bytes were split into reads. Each reply has a deadline and
// a size limit; a reply that misses either ends the dialogue.
class ReplyReader {
 public:
  // Bytes of any reply but a multi-line answer.
  static constexpr std::size_t kReplyLimit = 64 * 1024;

  explicit ReplyReader(MailSocket& socket) : socket_(socket) {}

  // One SMTP reply: its lines up to the last, whose code is followed by a
  // blank or nothing (RFC 5321 4.2.1). False when it did not complete.
  bool ReadSmtpReply(std::string& reply, std::chrono::milliseconds bound);
  // One POP3 status line with its line end.
  bool ReadStatusLine(std::string& line, std::chrono::milliseconds bound);
  // Appends a multi-line answer's lines up to and including the line holding
  // only "."; false when it did not complete within `limit` bytes and `bound`.
  bool ReadMultiLine(std::string& text, std::size_t limit, std::chrono::milliseconds bound);
  enum class Answer { kComplete, kTooLong, kBroken };
  // The same, but an answer that passes `limit` is read on to its end within
  // `bound` and dropped (kTooLong, `text` as it was), so that the dialogue can
  // go on with its next command.
  Answer ReadMultiLineOrSkip(std::string& text, std::size_t limit, std::chrono::milliseconds bound);
  // Forgets what arrived beyond the latest reply: nothing sent in clear
  // before TLS starts may pass for what the server says inside it.
  void DiscardPending();

 private:
  enum class Line { kTaken, kTooLong, kEnded };
  // Appends one line and its line feed; kTooLong, with nothing taken, when the
  // text would pass `limit`; kEnded when no more arrives.
  Line ReadLine(std::string& text, std::size_t limit);
  // Appends one line; a line beyond `limit` fails the connection.
  bool ReadLineWithin(std::string& text, std::size_t limit);
  // Drops what arrives up to and including a line holding only ".", from the
  // start of a line; false when no more arrives first.
  bool SkipToFinalPeriod();
  void StartReply(std::chrono::milliseconds bound);
  bool EndReply(bool complete);

  MailSocket& socket_;
  std::string pending_;
  std::size_t begin_ = 0;    // start of what no line has taken yet
  std::size_t scanned_ = 0;  // bytes from begin_ known to hold no line feed
};
