#pragma once

#include <cstddef>
#include <string>

struct ssl_st;

// What went wrong in TLS, for the user's message.
struct TlsProblem {
  enum class Kind {
    None,
    CaFile,       // the extra CA file cannot be read
    Certificate,  // the server's certificate does not verify
    HostName,     // it verifies, but names another server
    Handshake,    // no TLS session could be agreed
    Broken,       // the session failed after the handshake
  };
  Kind kind = Kind::None;
  long verifyCode = 0;  // X509_V_ERR_... of a certificate that does not verify
  std::string reason;   // the library's own words (English); empty when it gave none
};

// The client side of one TLS session over a connected non-blocking socket:
// TLS 1.2 or newer, the server's certificate verified against the system's
// CAs (and an extra CA file when given) and checked for the server's name,
// SNI set for names. Each call does what it can now and says what it waits
// for; the caller does the waiting.
class TlsLayer {
 public:
  enum class Status { Done, WantRead, WantWrite, Closed, Failed };

  // `host` is the name the user gave, or a numeric IPv4 or IPv6 address.
  TlsLayer(int fd, const std::string& host, const std::string& caFile);
  ~TlsLayer();
  TlsLayer(const TlsLayer&) = delete;
  TlsLayer& operator=(const TlsLayer&) = delete;

  Status Handshake();
  Status Read(char* buffer, std::size_t size, std::size_t& done);
  Status Write(const char* data, std::size_t size, std::size_t& done);
  // True when bytes already read from the socket wait to be taken by Read.
  bool Pending() const;
  // Sends close_notify when the session stands; does not wait for the answer.
  void Shutdown();

  const TlsProblem& Problem() const { return problem_; }
  // The errno of a failure that came from the socket itself; 0 otherwise.
  int SystemError() const { return systemError_; }

 private:
  Status Outcome(int result, TlsProblem::Kind failureKind);
  void Fail(TlsProblem::Kind kind, std::string reason);

  ssl_st* ssl_ = nullptr;
  TlsProblem problem_;
  int systemError_ = 0;
};
