/*
 * Plays the server side of a connection from a list of steps on a background thread, and keeps the
 * bytes it reads from the client. Serve accepts a client and runs the steps in order until one
 * sets problem_, then reads on until the client hangs up. Transcript, Completed and Problem join
 * that thread before they look at received_ or problem_, so a test closes its client first.
 * MisbehavingPort covers what a script cannot: ports that refuse, stay silent or leave connects
 * unanswered.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

// Bounds each single poll, not a whole script. It is also the length of a flood and, divided by
// 1000, the TLS socket timeout in seconds.
constexpr int kWaitBoundMs = 15'000;

// The place's address with its port; the port a test asked for again may
// still hold the previous server's closed connections.
sockaddr_in6 PlaceAddress(const ScriptedServer::Place& place, int& family, socklen_t& length) {
  sockaddr_in6 address{};
  if (inet_pton(AF_INET6, place.address, &address.sin6_addr) == 1) {
    family = AF_INET6;
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(place.port);
    length = sizeof(sockaddr_in6);
    return address;
  }
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(place.port);
  if (inet_pton(AF_INET, place.address, &v4.sin_addr) != 1) {
    throw std::runtime_error(std::string("not a numeric address: ") + place.address);
  }
  family = AF_INET;
  length = sizeof v4;
  // The larger IPv6 structure serves as storage for both families. The caller must pass on family
  // and length, which say how much of it counts and how to read it.
  std::memcpy(&address, &v4, sizeof v4);
  return address;
}

// A TCP socket bound to the place; its port is filled in when it was 0.
int BindLoopback(ScriptedServer::Place& place) {
  int family = 0;
  socklen_t length = 0;
  sockaddr_in6 address = PlaceAddress(place, family, length);
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;
  // With port 0 the kernel picks a free port, so only a port named by the caller needs the reuse
  // option.
  if (fd >= 0 && place.port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("cannot bind a socket on ") + place.address);
  }
  place.port = ntohs(address.sin6_port);  // at the same offset in both families
  return fd;
}

// True also when the peer hung up or the socket failed, since poll reports those as events too;
// the send or recv that follows then finds out which. A signal restarts the wait with its full
// bound.
bool WaitFor(int fd, short events) {
  pollfd wait{fd, events, 0};
  int ready;
  do {
    ready = poll(&wait, 1, kWaitBoundMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

// False once the client has gone; the transcript shows it.
bool ScriptedServer::SendAll(int fd, std::string_view text) {
  if (ssl_ != nullptr) return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
  for (std::size_t sent = 0; sent < text.size();) {
    if (!WaitFor(fd, POLLOUT)) return false;
    // POLLOUT promises room for some bytes, not for all, so a blocking send could outlast the
    // bound; the loop sends the rest in further rounds. Without MSG_NOSIGNAL, writing to a client
    // that has gone would raise SIGPIPE and end the test process.
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Blocking TLS on the connection, each read and write bounded by the socket's timeouts.
bool ScriptedServer::AcceptTls(int fd) {
  timeval bound{kWaitBoundMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  ssl_ = SSL_new(context_);
  if (ssl_ != nullptr && SSL_set_fd(ssl_, fd) == 1 && SSL_accept(ssl_) == 1) return true;
  // ssl_ must be null again after a failure, because SendAll and ReadMore choose between TLS and
  // plain by it. Freeing the session leaves fd open for the caller to close.
  SSL_free(ssl_);
  ssl_ = nullptr;
  return false;
}

ScriptedServer::ScriptedServer(std::vector<Step> script, ssl_ctx_st* tls, Place place)
    : context_(tls) {
  listener_ = BindLoopback(place);
  port_ = place.port;
  if (listen(listener_, 1) != 0) throw std::runtime_error("cannot listen on loopback");
  // The thread starts only once the socket listens, so a client may connect as soon as the
  // constructor returns: the kernel queues it until Serve accepts.
  thread_ = std::thread(&ScriptedServer::Serve, this, std::move(script));
}

ScriptedServer::~ScriptedServer() {
  // Transcript may have joined already. The listener is closed only after the join, as an accept
  // step may still be waiting on it.
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

std::string ScriptedServer::Transcript() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

bool ScriptedServer::Completed() {
  Transcript();
  return problem_.empty();
}

std::string ScriptedServer::Problem() {
  Transcript();
  return problem_;
}

ScriptedServer::Read ScriptedServer::ReadMore(int fd) {
  char buffer[65536];
  if (ssl_ != nullptr) {
    // Bytes that TLS has already decrypted sit in the session, where poll cannot see them; waiting
    // for the socket then could time out with data at hand.
    if (SSL_pending(ssl_) == 0 && !WaitFor(fd, POLLIN)) return Read::kTimedOut;
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) return Read::kClosed;
    received_.append(buffer, static_cast<std::size_t>(n));
    return Read::kData;
  }
  if (!WaitFor(fd, POLLIN)) return Read::kTimedOut;
  ssize_t n;
  do {
    n = recv(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  // Zero is an orderly close and a negative result an error such as a reset; both count as the
  // client being gone.
  if (n <= 0) return Read::kClosed;
  received_.append(buffer, static_cast<std::size_t>(n));
  return Read::kData;
}

int ScriptedServer::AcceptClient() {
  if (!WaitFor(listener_, POLLIN)) {
    problem_ = "no client connected";
    return -1;
  }
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) problem_ = "accept failed";
  return fd;
}

void ScriptedServer::Serve(std::vector<Step> script) {
  int fd = AcceptClient();
  if (fd < 0) return;
  std::size_t heard = 0;  // end of what the previous Hear took
  bool open = true;
  for (std::size_t i = 0; i < script.size() && problem_.empty(); ++i) {
    const Step& step = script[i];
    switch (step.kind) {
      case Step::Kind::kAccept:
        if (open) {
          SSL_free(ssl_);
          ssl_ = nullptr;
          close(fd);
        }
        fd = AcceptClient();
        open = fd >= 0;
        // Later Hear steps must match only what the new client sends, not leftovers of the
        // previous one.
        heard = received_.size();
        if (!open) return;
        break;
      case Step::Kind::kSay:
        // A failed send is not a problem of the script, since a client may leave early on purpose.
        if (open) SendAll(fd, step.text);
        break;
      case Step::Kind::kHear: {
        std::size_t at;
        // The search covers all bytes since the last match, so a text split over reads is found
        // and one that came early needs no new read. With "EHLO a\r\nQUIT\r\n" received, hearing
        // "EHLO" sets heard to 4, and hearing "QUIT" then matches at 8 and sets it to 12.
        while ((at = received_.find(step.text, heard)) == std::string::npos) {
          if (ReadMore(fd) != Read::kData) {
            problem_ = "step " + std::to_string(i) + ": never heard " + step.text;
            break;
          }
        }
        if (at != std::string::npos) heard = at + step.text.size();
        break;
      }
      case Step::Kind::kClose:
        SSL_free(ssl_);
        ssl_ = nullptr;
        close(fd);
        // Keeps a later accept step and the end of Serve from closing fd a second time.
        open = false;
        break;
      case Step::Kind::kStartTls:
        if (!AcceptTls(fd)) {
          problem_ = "step " + std::to_string(i) + ": no TLS handshake";
          close(fd);
          open = false;
        }
        break;
      case Step::Kind::kDrip:
        for (char c : step.text) {
          // The pause comes before each byte, so n bytes take at least n intervals.
          std::this_thread::sleep_for(step.interval);
          if (!open || !SendAll(fd, std::string_view(&c, 1))) break;
        }
        break;
      case Step::Kind::kFlood: {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitBoundMs);
        // Ends when the client goes or the time is up, whichever comes first.
        while (open && std::chrono::steady_clock::now() < end && SendAll(fd, step.text)) {
        }
        break;
      }
    }
  }
  if (!open) return;
  // Keep whatever else the client sends until it hangs up.
  Read read;
  while ((read = ReadMore(fd)) == Read::kData) {
  }
  // An earlier problem is kept, because it is the one that explains the failure.
  if (read == Read::kTimedOut && problem_.empty()) problem_ = "the client never hung up";
  SSL_free(ssl_);
  ssl_ = nullptr;
  close(fd);
}

MisbehavingPort::MisbehavingPort(Kind kind, ScriptedServer::Place place) {
  fd_ = BindLoopback(place);
  port_ = place.port;
  if (kind == Kind::kRefusing) return;  // bound, so nobody else takes the port
  // The kernel completes connections that nobody ever accepts. With a
  // backlog of 0 one connection fills the accept queue, and the kernel then
  // drops every further SYN, so those connects wait without an answer.
  listen(fd_, kind == Kind::kSilent ? 8 : 0);
  if (kind == Kind::kSilent) return;
  int family = 0;
  socklen_t length = 0;
  // BindLoopback has filled in the real port by now, so this address reaches the socket just bound
  // even if the caller asked for port 0.
  sockaddr_in6 address = PlaceAddress(place, family, length);
  filler_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    throw std::runtime_error("cannot fill the accept queue");
  }
}

MisbehavingPort::~MisbehavingPort() {
  if (filler_ >= 0) close(filler_);
  close(fd_);
}

// Creating an IPv6 socket can succeed on a host without the ::1 address, so only binding to it
// tells. Port 0 avoids a clash with a port in use.
bool HasLoopback6() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}
