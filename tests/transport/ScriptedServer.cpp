#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace {

constexpr int kWaitBoundMs = 15'000;

// A TCP socket bound to 127.0.0.1 on an ephemeral port.
int BindLoopback(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback socket");
  }
  port = ntohs(address.sin_port);
  return fd;
}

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
  SSL_free(ssl_);
  ssl_ = nullptr;
  return false;
}

ScriptedServer::ScriptedServer(std::vector<Step> script, ssl_ctx_st* tls) : context_(tls) {
  listener_ = BindLoopback(port_);
  if (listen(listener_, 1) != 0) throw std::runtime_error("cannot listen on loopback");
  thread_ = std::thread(&ScriptedServer::Serve, this, std::move(script));
}

ScriptedServer::~ScriptedServer() {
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
  if (n <= 0) return Read::kClosed;
  received_.append(buffer, static_cast<std::size_t>(n));
  return Read::kData;
}

void ScriptedServer::Serve(std::vector<Step> script) {
  if (!WaitFor(listener_, POLLIN)) {
    problem_ = "no client connected";
    return;
  }
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    problem_ = "accept failed";
    return;
  }
  std::size_t heard = 0;  // end of what the previous Hear took
  bool open = true;
  for (std::size_t i = 0; i < script.size() && problem_.empty(); ++i) {
    const Step& step = script[i];
    switch (step.kind) {
      case Step::Kind::kSay:
        if (open) SendAll(fd, step.text);
        break;
      case Step::Kind::kHear: {
        std::size_t at;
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
          std::this_thread::sleep_for(step.interval);
          if (!open || !SendAll(fd, std::string_view(&c, 1))) break;
        }
        break;
      case Step::Kind::kFlood: {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitBoundMs);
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
  if (read == Read::kTimedOut && problem_.empty()) problem_ = "the client never hung up";
  SSL_free(ssl_);
  ssl_ = nullptr;
  close(fd);
}

MisbehavingPort::MisbehavingPort(Kind kind) {
  fd_ = BindLoopback(port_);
  if (kind == Kind::kRefusing) return;  // bound, so nobody else takes the port
  // The kernel completes connections that nobody ever accepts. With a
  // backlog of 0 one connection fills the accept queue, and the kernel then
  // drops every further SYN, so those connects wait without an answer.
  listen(fd_, kind == Kind::kSilent ? 8 : 0);
  if (kind == Kind::kSilent) return;
  filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot fill the accept queue");
  }
}

MisbehavingPort::~MisbehavingPort() {
  if (filler_ >= 0) close(filler_);
  close(fd_);
}
