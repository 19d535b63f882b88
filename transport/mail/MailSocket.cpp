/*
 * Carries a mail dialogue over one non-blocking socket, in clear or through TLS. Create opens and
 * binds an IPv4 socket; Connect resolves the host and tries its addresses, opening a new socket
 * where the family differs or an attempt has failed; StartTls then lays a TLS session on the same
 * descriptor. Reads and sends try the operation first and wait only when it would block. Those
 * waits meet in WaitUntilReady, which applies the silence bound, deadline_ and the stop flag
 * together. A failure leaves its code in errorCode_, where it stays after later reads and sends
 * that succeed.
 */
#include "MailSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "SocketError.h"

namespace {

bool SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return fcntl(fd, F_SETFL, flags) == 0;
}

// The address as a socket address with the port; false when it is not numeric.
bool SocketAddress(const std::string& address, unsigned port, sockaddr_storage& storage,
                   socklen_t& length) {
  storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

MailSocket::~MailSocket() { Close(); }

// Must come straight after the failed call, before another one can overwrite errno.
void MailSocket::FailWithErrno() { Fail(SocketErrorFromErrno(errno)); }

bool MailSocket::Create(unsigned localPort, int socketType, const char* localAddress) {
  localPort_ = localPort;
  socketType_ = socketType;
  localAddress_ = localAddress != nullptr ? localAddress : "";
  // The family of the peer is not known yet; ConnectTo opens an IPv6 socket with the same stored
  // settings when it needs one.
  return Open(AF_INET);
}

bool MailSocket::Open(int family) {
  // Closed before its successor is bound, so that a fixed local port is not still held by the old
  // socket.
  if (fd_ >= 0) close(fd_);
  family_ = family;
  fd_ = socket(family, socketType_ | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    FailWithErrno();
    return false;
  }
  sockaddr_storage local{};
  socklen_t length = 0;
  const std::string any = family == AF_INET6 ? "::" : "0.0.0.0";
  const std::string& address = family == AF_INET && !localAddress_.empty() ? localAddress_ : any;
  if (!SocketAddress(address, localPort_, local, length)) {
    Fail(kSocketInvalidArgument);
    return false;
  }
  // Any address with port 0 takes its port at connect time, as an unbound
  // socket would, instead of holding one of the ephemeral ports from now on.
  int noPort = 1;
  if (localPort_ == 0) setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof noPort);
  // Every line is one send and waits for its reply: Nagle's algorithm would
  // hold the lines of a message back for a delayed acknowledgement.
  int noDelay = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  int waiting = 0;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), length) != 0 ||
      ioctl(fd_, FIONREAD, &waiting) != 0) {
    FailWithErrno();
    return false;
  }
  return true;
}

// Without patient reads a stop fails the operation at once. With them, the first call that sees
// the stop pulls deadline_ in, and graceStarted_ keeps later calls from pushing it out again. With
// 600 s allowed, a stop after 40 s and a grace of 20 s, the read ends at 60 s at the latest.
bool MailSocket::WithinBounds(Clock::time_point& end) {
  if (StopRequested()) {
    if (!patientReads_ || stopGrace_.count() <= 0) {
      Fail(kSocketInterrupted);
      return false;
    }
    if (!graceStarted_) {
      graceStarted_ = true;
      deadline_ = std::min(deadline_, Clock::now() + stopGrace_);
    }
    end = std::min(end, deadline_);
  }
  if (Clock::now() >= end) {
    Fail(kSocketTimedOut);
    return false;
  }
  return true;
}

bool MailSocket::WaitUntilReady(short events, std::chrono::milliseconds bound) {
  Clock::time_point end = std::min(Clock::now() + bound, deadline_);
  for (;;) {
    if (!WithinBounds(end)) return false;
    // Rounded up, since a rest of 0.4 ms cut to 0 would make poll return at once and the loop
    // spin; 2.5 s left gives a slice of 100 ms. The lower clamp matters when the end passes after
    // the check above: a negative timeout would make poll wait without limit.
    auto slice = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()),
                            std::chrono::milliseconds(0), kStopSlice);
    pollfd wait[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int ready = poll(wait, wake_ >= 0 ? 2 : 1, static_cast<int>(slice.count()));
    if (ready > 0 && wait[0].revents == 0) {
      Fail(kSocketTimedOut);  // woken: as if the wait's end had come
      return false;
    }
    // An error or hang-up on the socket counts as ready too; the read, send or SO_ERROR query that
    // follows brings out what happened.
    if (ready > 0) return true;
    // An elapsed slice and an interrupting signal both go round again, where the bounds are
    // checked anew.
    if (ready < 0 && errno != EINTR) {
      FailWithErrno();
      return false;
    }
  }
}

std::vector<std::string> MailSocket::Addresses(const std::string& host,
                                               Clock::time_point deadline) {
  sockaddr_storage numeric{};
  socklen_t length = 0;
  // A numeric host needs no helper thread. Only the parse matters here, so the port is 0.
  if (SocketAddress(host, 0, numeric, length)) return {host};
  std::vector<std::string> addresses;
  switch (LookUpWithin(
      lookup_ ? lookup_ : SystemNameLookup, host, deadline, kStopSlice,
      [this] { return StopRequested(); }, addresses)) {
    case LookupEnd::kStopped:
      Fail(kSocketInterrupted);
      return {};
    case LookupEnd::kTimedOut:
      Fail(kSocketTimedOut);
      return {};
    case LookupEnd::kDone:
      break;
  }
  if (addresses.empty()) Fail(kSocketInvalidArgument);
  return addresses;
}

bool MailSocket::Connect(const std::string& host, unsigned port) {
  const Clock::time_point deadline = Clock::now() + timeouts_.connect;
  const std::vector<std::string> addresses = Addresses(host, deadline);
  // With no addresses the loop is skipped and the code recorded by the lookup stands.
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (StopRequested()) {
      Fail(kSocketInterrupted);
      return false;
    }
    // An address that does not answer leaves the others their share.
    const auto share = (deadline - Clock::now()) / static_cast<long>(addresses.size() - i);
    // With 9 s left and three addresses the first may take 3 s. If it refuses at once, the second
    // may take about 4.5 s, because the share is worked out afresh from what is left.
    if (ConnectTo(addresses[i], port, Clock::now() + share)) {
      errorCode_ = 0;  // an address before may have failed
      return true;
    }
    // A stop ends the whole attempt, while other failures move on to the next address; after the
    // last one its code is what the caller sees.
    if (errorCode_ == kSocketInterrupted) return false;
  }
  return false;
}

bool MailSocket::ConnectTo(const std::string& address, unsigned port, Clock::time_point end) {
  sockaddr_storage peer{};
  socklen_t length = 0;
  if (!SocketAddress(address, port, peer, length)) {
    Fail(kSocketInvalidArgument);
    return false;
  }
  // A socket that a connect has failed on cannot be connected again.
  if ((peer.ss_family != family_ || fd_ < 0 || errorCode_ != 0) && !Open(peer.ss_family)) {
    return false;
  }
  // The socket stays non-blocking: every wait is a poll with its bounds.
  if (!SetBlocking(fd_, false)) {
    FailWithErrno();
    return false;
  }
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), length) == 0) return true;
  // EINPROGRESS is the normal answer of a non-blocking connect; anything else is a real failure.
  if (errno != EINPROGRESS) {
    FailWithErrno();
    return false;
  }
  // WaitUntilReady knows only deadline_, so this address's end is put there for one wait and the
  // caller's deadline is restored on success and failure alike.
  const Clock::time_point outer = deadline_;
  deadline_ = std::min(deadline_, end);
  const bool ready = WaitUntilReady(POLLOUT, timeouts_.connect);
  deadline_ = outer;
  if (!ready) return false;
  // Writable means only that the connect has ended. SO_ERROR tells whether it succeeded, and its
  // value is an errno code although errno itself is not set.
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    FailWithErrno();
    return false;
  }
  if (error != 0) {
    Fail(SocketErrorFromErrno(error));
    return false;
  }
  return true;
}

bool MailSocket::WaitForTls(TlsLayer::Status status, std::chrono::milliseconds bound) {
  switch (status) {
    case TlsLayer::Status::WantRead:
      return WaitUntilReady(POLLIN, bound);
    case TlsLayer::Status::WantWrite:
      return WaitUntilReady(POLLOUT, bound);
    default:
      break;
  }
  // Any status other than the two wants ends the operation. A system error keeps its own socket
  // code; otherwise the TLS problem is copied, so that it outlives the layer that Close destroys.
  if (tls_->SystemError() != 0) {
    Fail(SocketErrorFromErrno(tls_->SystemError()));
  } else {
    tlsProblem_ = tls_->Problem();
    // No code of its own: the TLS text tells the user what happened.
    Fail(kSocketSystemCallFailure);
  }
  return false;
}

bool MailSocket::StartTls(const std::string& host, const std::string& caFile) {
  // From here on ReadOnce and WriteOnce go through TLS, as they look only at whether tls_ is set.
  tls_ = std::make_unique<TlsLayer>(fd_, host, caFile);
  // The handshake takes several rounds and each wait starts its own receive bound, so a single
  // deadline is needed to limit them as a whole.
  SetDeadline(Clock::now() + timeouts_.reply);
  bool done = false;
  for (;;) {
    TlsLayer::Status status = tls_->Handshake();
    if (status == TlsLayer::Status::Done) {
      done = true;
      break;
    }
    if (!WaitForTls(status, timeouts_.receive)) break;
  }
  SetDeadline(Clock::time_point::max());
  return done;
}

long MailSocket::WriteOnce(const char* data, std::size_t size) {
  if (tls_ != nullptr) {
    for (;;) {
      std::size_t written = 0;
      TlsLayer::Status status = tls_->Write(data, size, written);
      if (status == TlsLayer::Status::Done) return static_cast<long>(written);
      // A TLS write may have to read first, so the status, not the direction of the call, decides
      // what is waited for.
      if (!WaitForTls(status, timeouts_.send)) return -1;
    }
  }
  for (;;) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
    // default ends the process; this way it is an ordinary EPIPE failure.
    ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitUntilReady(POLLOUT, timeouts_.send)) return -1;
      continue;
    }
    FailWithErrno();
    return -1;
  }
}

// One send may take only part of the text, so the rest is offered again, each piece with a fresh
// send bound. On -1 some of the text may already have gone out.
long MailSocket::SendText(const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    long n = WriteOnce(text.data() + sent, text.size() - sent);
    if (n < 0) return -1;
    sent += static_cast<std::size_t>(n);
  }
  return static_cast<long>(text.size());
}

long MailSocket::ReadOnce(char* buffer, std::size_t size) {
  // The 24 hours stand in for no silence limit: during patient reads deadline_ is what ends the
  // wait.
  const auto bound =
      patientReads_ ? std::chrono::milliseconds(std::chrono::hours(24)) : timeouts_.receive;
  // A peer that sends faster than we read never lets a read wait: the stop
  // and the deadline hold all the same.
  Clock::time_point end = deadline_;
  if (!WithinBounds(end)) return -1;
  if (tls_ != nullptr) {
    for (;;) {
      std::size_t read = 0;
      TlsLayer::Status status = tls_->Read(buffer, size, read);
      if (status == TlsLayer::Status::Done) return static_cast<long>(read);
      if (status == TlsLayer::Status::Closed) return 0;
      if (!WaitForTls(status, bound)) return -1;
    }
  }
  for (;;) {
    ssize_t n = recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitUntilReady(POLLIN, bound)) return -1;
      continue;
    }
    FailWithErrno();
    return -1;
  }
}

std::size_t MailSocket::ReceiveText(std::string& text) {
  // One read at a time: the callers gather replies line by line, within caps.
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  long n = ReadOnce(buffer.get(), kReadSize);
  // A closed peer and a failure both leave the text as it was. The caller sees an unchanged length
  // and tells the two apart by ErrorCode.
  if (n > 0) text.append(buffer.get(), static_cast<std::size_t>(n));
  return text.size();
}

bool MailSocket::WaitForInput(Clock::time_point until, int wake) {
  // Bytes the TLS layer has already taken from the socket would not make it readable again, so
  // polling could wait while a reply is at hand.
  if (tls_ != nullptr && tls_->Pending()) return true;
  const Clock::time_point outer = deadline_;
  // Both the earlier deadline and the wake descriptor hold for this one wait and are put back
  // below, so later reads are not cut short by them.
  deadline_ = std::min(deadline_, until);
  wake_ = wake;
  const bool ready = WaitUntilReady(POLLIN, std::chrono::hours(24));
  wake_ = -1;
  deadline_ = outer;
  // Silence until then is what the caller waited for, not a failure.
  if (!ready && errorCode_ == kSocketTimedOut && !StopRequested()) errorCode_ = 0;
  return ready;
}

// The TLS layer works on fd_, so it is shut down and freed while the descriptor is still open. A
// second call, as from the destructor after an explicit Close, finds nothing left to do.
void MailSocket::Close() {
  if (tls_ != nullptr) {
    tls_->Shutdown();
    tls_.reset();
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}
