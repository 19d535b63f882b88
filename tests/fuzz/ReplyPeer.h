#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class MailClient;

// A loopback mail server inside the fuzzing process that answers a client
// with the fuzz input. The input, split at kReplySeparator, gives the pieces:
// the first is sent when the client connects (the greeting), each next one
// when the client has sent a whole command, or when it waits for more of a
// reply (an empty piece makes it wait). When the pieces are used up the
// server ends its half of the connection, so that no run waits out the
// client's bounds. While a peer exists, message boxes are answered at once
// and print nothing.
class ReplyPeer {
 public:
  enum class Protocol { kSmtp, kPop3 };
  // ASCII's record separator: no mail reply needs it.
  static constexpr char kReplySeparator = '\x1e';

  explicit ReplyPeer(Protocol protocol);
  ~ReplyPeer();
  ReplyPeer(const ReplyPeer&) = delete;
  ReplyPeer& operator=(const ReplyPeer&) = delete;

  // Runs `dialogue` on a client with short bounds whose ports lead here,
  // while one connection is answered with `input`; returns, when both have
  // ended, the commands the client sent (an SMTP mail text is one command).
  std::vector<std::string> Serve(std::string_view input,
                                 const std::function<void(MailClient&)>& dialogue);

 private:
  std::vector<std::string> Answer(int connection, int clientThread, std::string_view input) const;

  Protocol protocol_;
  int listener_ = -1;
  int clientDone_ = -1;
  std::uint16_t port_ = 0;
};
