#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>

// One blocking IPv4 TCP connection for one mail dialogue. It carries text:
// SendText sends a whole string, ReceiveText appends what arrives. Every wait
// is bounded, so that a server that goes silent ends the dialogue in order.
class MailSocket {
 public:
  // 0x100001 bytes, so that one zero byte always follows the data of a read.
  static constexpr std::size_t kReceiveBufferSize = 0x100001;
  static constexpr std::size_t kReadSize = 0x100000;

  struct Timeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds receive{20'000};  // each read
    std::chrono::milliseconds send{20'000};     // each send without progress
  };

  MailSocket() = default;
  explicit MailSocket(const Timeouts& timeouts) : timeouts_(timeouts) {}
  MailSocket(const MailSocket&) = delete;
  MailSocket& operator=(const MailSocket&) = delete;
  virtual ~MailSocket();

  bool Create(unsigned localPort = 0, int socketType = SOCK_STREAM,
              const char* localAddress = nullptr);
  // `host` is a dotted IPv4 address or a name, resolved to its first IPv4 address.
  bool Connect(const std::string& host, unsigned port);
  // Sends every byte; the length of the text, or -1.
  int SendText(const std::string& text);
  // Appends what arrives (see ReadOnce); the new length of the text.
  int ReceiveText(std::string& text);
  void Close();

  // Windows Sockets code of the most recent failed operation; 0 while none failed.
  int ErrorCode() const { return errorCode_; }

 protected:
  // One read of at most `size` bytes: the byte count, 0 when the peer closed,
  // -1 on failure or when nothing arrived within the receive bound.
  virtual long ReadOnce(char* buffer, std::size_t size);
  void Fail(int code) { errorCode_ = code; }

 private:
  void FailWithErrno();

  Timeouts timeouts_;
  int fd_ = -1;
  int errorCode_ = 0;
};
