#include "ReplyPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "MailClient.h"
#include "MessageBoxService.h"
#include "TextUtil.h"

namespace {

// How often the server looks whether the client has sent a command or waits.
constexpr timespec kCheckPeriod{0, 100'000};
// A client seen neither sending nor waiting for this long is taken to wait
// (where its thread's state cannot be read).
constexpr int kPauseChecks = 200;
// How long the client may take to hang up after the server has.
constexpr timespec kHangUpBound{2, 0};
constexpr std::string_view kMessageEnd = "\r\n.\r\n";

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

bool WaitReadable(int fd, const timespec& bound) {
  pollfd wait{fd, POLLIN, 0};
  int ready;
  do {
    ready = ppoll(&wait, 1, &bound, nullptr);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

std::string ReadSmallFile(const std::string& path) {
  char text[512];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// Whether the client's thread sleeps in the kernel other than on a lock:
// blocked in a read of the connection, so it wants more of the reply. A
// delivery on loopback wakes the reader before the sender's send returns, so
// a thread seen asleep here has read everything sent before.
bool ClientWaits(int clientThread) {
  const std::string task = "/proc/self/task/" + std::to_string(clientThread);
  const std::string stat = ReadSmallFile(task + "/stat");
  // The state follows the parenthesised command name.
  std::size_t end = stat.rfind(") ");
  if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'S') return false;
  return ReadSmallFile(task + "/wchan").find("futex") == std::string::npos;
}

void SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::vector<std::string_view> SplitPieces(std::string_view input) {
  std::vector<std::string_view> pieces;
  for (std::size_t at; (at = input.find(ReplyPeer::kReplySeparator)) != std::string_view::npos;) {
    pieces.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  pieces.push_back(input);
  return pieces;
}

// Cuts what the client sends into commands: lines, and for SMTP the mail
// text after DATA up to its final ".".
class CommandReader {
 public:
  enum class Heard { kCommand, kClientWaits, kClosed };

  CommandReader(int fd, int clientThread, bool smtp)
      : fd_(fd), clientThread_(clientThread), smtp_(smtp) {}

  const std::vector<std::string>& Commands() const { return commands_; }

  Heard Next() {
    for (int idle = 0;;) {
      if (TakeCommand()) return Heard::kCommand;
      if (!WaitReadable(fd_, idle == 0 ? timespec{} : kCheckPeriod)) {
        if (ClientWaits(clientThread_) || ++idle >= kPauseChecks) return Heard::kClientWaits;
        continue;
      }
      char buffer[4096];
      ssize_t n;
      do {
        n = recv(fd_, buffer, sizeof buffer, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return Heard::kClosed;
      pending_.append(buffer, static_cast<std::size_t>(n));
      idle = 0;
    }
  }

 private:
  bool TakeCommand() {
    std::size_t end = inMessage_ ? pending_.find(kMessageEnd) : pending_.find('\n');
    if (end == std::string::npos) return false;
    end += inMessage_ ? kMessageEnd.size() : 1;
    commands_.push_back(pending_.substr(0, end));
    pending_.erase(0, end);
    inMessage_ = !inMessage_ && smtp_ && EqualsIgnoreCase(Trim(commands_.back()), "DATA");
    return true;
  }

  int fd_;
  int clientThread_;
  bool smtp_;
  bool inMessage_ = false;
  std::string pending_;  // received since the last whole command
  std::vector<std::string> commands_;
};

}  // namespace

ReplyPeer::ReplyPeer(Protocol protocol) : protocol_(protocol) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(listener_, 8) != 0) {
    Fail("loopback listener");
  }
  port_ = ntohs(address.sin_port);
  clientDone_ = eventfd(0, EFD_CLOEXEC);
  if (clientDone_ < 0) Fail("eventfd");
  SetMessageBoxPresenter([](unsigned, const std::string&) { return kIdOk; });
}

ReplyPeer::~ReplyPeer() {
  SetMessageBoxPresenter({});
  close(clientDone_);
  close(listener_);
}

std::vector<std::string> ReplyPeer::Serve(std::string_view input,
                                          const std::function<void(MailClient&)>& dialogue) {
  const int clientThread = gettid();
  std::vector<std::string> commands;
  std::thread answering([this, clientThread, input, &commands] {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {clientDone_, POLLIN, 0}};
    int ready;
    do {
      ready = poll(waits, 2, -1);
    } while (ready < 0 && errno == EINTR);
    // A client that never connected has simply ended.
    if ((waits[0].revents & POLLIN) == 0) return;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) Fail("accept");
    // A piece sent after a pause must not wait for the acknowledgement of the one before.
    int noDelay = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    commands = Answer(connection, clientThread, input);
    close(connection);
  });
  using namespace std::chrono_literals;
  MailClient client;
  client.smtpPort = port_;
  client.pop3Port = port_;
  MailSocket::Timeouts& bounds = client.socketTimeouts;
  bounds.connect = bounds.receive = bounds.send = bounds.reply = bounds.answer = bounds.dataReply =
      bounds.stopGrace = 2s;
  dialogue(client);
  std::uint64_t one = 1;
  if (write(clientDone_, &one, sizeof one) != sizeof one) Fail("eventfd write");
  answering.join();
  std::uint64_t count;
  if (read(clientDone_, &count, sizeof count) != sizeof count) Fail("eventfd read");
  return commands;
}

std::vector<std::string> ReplyPeer::Answer(int connection, int clientThread,
                                           std::string_view input) const {
  const std::vector<std::string_view> pieces = SplitPieces(input);
  CommandReader reader(connection, clientThread, protocol_ == Protocol::kSmtp);
  SendAll(connection, pieces[0]);
  for (std::size_t next = 1; next < pieces.size(); ++next) {
    if (reader.Next() == CommandReader::Heard::kClosed) return reader.Commands();
    SendAll(connection, pieces[next]);
  }
  shutdown(connection, SHUT_WR);
  // Take what the client still sends until it hangs up too, so that closing
  // does not reset the connection under its last reads.
  while (WaitReadable(connection, kHangUpBound) && reader.Next() != CommandReader::Heard::kClosed) {
  }
  return reader.Commands();
}
