#include "MailSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "SocketError.h"

namespace {

timeval ToTimeval(std::chrono::milliseconds bound) {
  auto count = bound.count();
  return timeval{static_cast<time_t>(count / 1000), static_cast<suseconds_t>(count % 1000 * 1000)};
}

bool SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return fcntl(fd, F_SETFL, flags) == 0;
}

// The first IPv4 address of `host`, or false when it cannot be resolved.
bool Resolve(const std::string& host, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

MailSocket::~MailSocket() { Close(); }

void MailSocket::FailWithErrno() { Fail(SocketErrorFromErrno(errno)); }

bool MailSocket::Create(unsigned localPort, int socketType, const char* localAddress) {
  fd_ = socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    FailWithErrno();
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(localPort));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (localAddress != nullptr && inet_pton(AF_INET, localAddress, &local.sin_addr) != 1) {
    Fail(kSocketInvalidArgument);
    return false;
  }
  // Any address with port 0 takes its port at connect time, as an unbound
  // socket would, instead of holding one of the ephemeral ports from now on.
  int noPort = 1;
  if (localPort == 0) setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof noPort);
  // Every line is one send and waits for its reply: Nagle's algorithm would
  // hold the lines of a message back for a delayed acknowledgement.
  int noDelay = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  int waiting = 0;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      !SetBlocking(fd_, true) || ioctl(fd_, FIONREAD, &waiting) != 0) {
    FailWithErrno();
    return false;
  }
  return true;
}

bool MailSocket::Connect(const std::string& host, unsigned port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  if (!Resolve(host, peer.sin_addr)) {
    Fail(kSocketInvalidArgument);
    return false;
  }
  // Connect without blocking so that the wait for the peer can be bounded.
  if (!SetBlocking(fd_, false)) {
    FailWithErrno();
    return false;
  }
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) {
      FailWithErrno();
      return false;
    }
    pollfd wait{fd_, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&wait, 1, static_cast<int>(timeouts_.connect.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      Fail(kSocketTimedOut);
      return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      FailWithErrno();
      return false;
    }
    if (error != 0) {
      Fail(SocketErrorFromErrno(error));
      return false;
    }
  }
  timeval receive = ToTimeval(timeouts_.receive);
  timeval send = ToTimeval(timeouts_.send);
  if (!SetBlocking(fd_, true) ||
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0) {
    FailWithErrno();
    return false;
  }
  return true;
}

int MailSocket::SendText(const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A blocking socket answers EAGAIN only when the send bound has passed.
      if (errno == EAGAIN) {
        Fail(kSocketTimedOut);
      } else {
        FailWithErrno();
      }
      return -1;
    }
    sent += static_cast<std::size_t>(n);
  }
  return static_cast<int>(text.size());
}

long MailSocket::ReadOnce(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      Fail(kSocketTimedOut);
    } else {
      FailWithErrno();
    }
    return -1;
  }
}

int MailSocket::ReceiveText(std::string& text) {
  // Only the bytes a read delivers are looked at, so the buffer needs no
  // clearing before or between reads.
  auto buffer = std::make_unique_for_overwrite<char[]>(kReceiveBufferSize);
  long n;
  do {
    n = ReadOnce(buffer.get(), kReadSize);
    // Received bytes are taken as text: a zero byte ends what this read gives.
    if (n > 0) text.append(buffer.get(), strnlen(buffer.get(), static_cast<std::size_t>(n)));
  } while (n == static_cast<long>(kReadSize));
  return static_cast<int>(text.size());
}

void MailSocket::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}
