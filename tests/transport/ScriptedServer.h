#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

// Where a test server listens: by default an ephemeral port of 127.0.0.1.
struct ListenPlace {
  const char* address = "127.0.0.1";  // or "::1"
  std::uint16_t port = 0;
};

// A server on a loopback port (ephemeral by default) that serves one connection by a
// script: what to say, what to hear, when to hang up; after the last step it
// listens until the client hangs up. Everything the client sends is kept, so a test can compare the
// dialogue byte for byte. Every wait of the server is bounded, so a client that misbehaves fails
// the test instead of hanging it. With a TLS context, a StartTls step turns
// the connection into TLS (the server side), and the transcript goes on with
// what the client sent inside it.
class ScriptedServer {
 public:
  struct Step {
    enum class Kind { kSay, kHear, kClose, kDrip, kFlood, kStartTls, kAccept };
    Kind kind;
    std::string text;
    std::chrono::milliseconds interval{};
  };
  static Step Say(std::string text) { return {Step::Kind::kSay, std::move(text)}; }
  // Says the text one byte at a time, pausing `interval` before each.
  static Step Drip(std::string text, std::chrono::milliseconds interval) {
    return {Step::Kind::kDrip, std::move(text), interval};
  }
  // Says the text again and again until the client hangs up (at most 15 s).
  static Step Flood(std::string text) { return {Step::Kind::kFlood, std::move(text)}; }
  // Waits until what the client sent since the previous Hear holds `terminator`.
  static Step Hear(std::string terminator = "\r\n") {
    return {Step::Kind::kHear, std::move(terminator)};
  }
  static Step Close() { return {Step::Kind::kClose, {}}; }
  // The TLS handshake; one the client gives up ends the script with a problem.
  static Step StartTls() { return {Step::Kind::kStartTls, {}}; }
  // Hangs up the connection, if still open, and takes the client's next one;
  // the transcript goes on with what the client sends there.
  static Step Accept() { return {Step::Kind::kAccept, {}}; }

  using Place = ListenPlace;
  explicit ScriptedServer(std::vector<Step> script, ssl_ctx_st* tls = nullptr, Place place = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Waits for the connection to end; every byte the client sent.
  std::string Transcript();
  // After Transcript: every step was carried out within its bound.
  bool Completed();
  // After Transcript: what went wrong, for the test's failure message.
  std::string Problem();

 private:
  enum class Read { kData, kClosed, kTimedOut };
  void Serve(std::vector<Step> script);
  // The client's next connection, or -1 with the problem recorded.
  int AcceptClient();
  Read ReadMore(int fd);
  bool SendAll(int fd, std::string_view text);
  bool AcceptTls(int fd);

  ssl_ctx_st* context_ = nullptr;
  ssl_st* ssl_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
  std::string problem_;
};

// A loopback port that misbehaves in one fixed way for as long as it lives.
class MisbehavingPort {
 public:
  enum class Kind {
    kRefusing,     // nothing listens: a connect is refused
    kSilent,       // connections are taken, then nothing is read or said
    kUnanswering,  // the accept queue is full: a connect gets no answer
  };
  explicit MisbehavingPort(Kind kind, ScriptedServer::Place place = {});
  ~MisbehavingPort();
  MisbehavingPort(const MisbehavingPort&) = delete;
  MisbehavingPort& operator=(const MisbehavingPort&) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

inline constexpr const char* kLoopback = "127.0.0.1";
inline constexpr const char* kLoopback6 = "::1";

// True when this machine has the IPv6 loopback address.
bool HasLoopback6();
