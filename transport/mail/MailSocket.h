#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "NameLookup.h"
#include "TlsLayer.h"

// One TCP connection (IPv4 or IPv6) for one mail dialogue. It carries text: SendText
// sends a whole string, ReceiveText appends what one read brings, in clear or,
// once StartTls has succeeded, through TLS. Every wait
// is bounded twice, by the silence allowed for one read or send and by the
// deadline of the reply being read, and a stop flag ends any wait within a
// tenth of a second, so that neither a silent nor a drip-feeding server holds
// the dialogue.
class MailSocket {
 public:
  static constexpr std::size_t kReadSize = 0x100000;
  // How often a wait looks at the stop flag.
  static constexpr std::chrono::milliseconds kStopSlice{100};

  using Clock = std::chrono::steady_clock;

  struct Timeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds receive{20'000};  // each read
    std::chrono::milliseconds send{20'000};     // each send without progress
    // Every reply must be complete within its bound, whatever the pace at
    // which its bytes arrive.
    std::chrono::milliseconds reply{30'000};
    std::chrono::milliseconds answer{120'000};  // multi-line answers: listings, mails
    // The reply to a mail's data: servers check and store it first (RFC 5321
    // 4.5.3.2 suggests 10 minutes); once stopping, at most stopGrace more,
    // within the program's shutdown wait.
    std::chrono::milliseconds dataReply{600'000};
    std::chrono::milliseconds stopGrace{20'000};
  };

  const Timeouts& Bounds() const { return timeouts_; }

  MailSocket() = default;
  explicit MailSocket(const Timeouts& timeouts) : timeouts_(timeouts) {}
  MailSocket(const MailSocket&) = delete;
  MailSocket& operator=(const MailSocket&) = delete;
  virtual ~MailSocket();

  // The local port and address (IPv4; IPv6 connections bind any) hold for
  // every address Connect tries.
  bool Create(unsigned localPort = 0, int socketType = SOCK_STREAM,
              const char* localAddress = nullptr);
  // `host` is a numeric address or a name. The name's lookup and a connect to
  // each of its addresses in turn, until one answers, share the connect
  // bound; each address gets an equal part of what is left.
  bool Connect(const std::string& host, unsigned port);
  // How names are looked up; the system's resolver unless set.
  void SetNameLookup(NameLookup lookup) { lookup_ = std::move(lookup); }
  // Sends every byte; the length of the text, or -1.
  long SendText(const std::string& text);
  // Appends what one read brings, zero bytes included; the new length of the text.
  std::size_t ReceiveText(std::string& text);
  // Waits until something can be read (or the peer closed), true then; false
  // at `until` with nothing recorded, or on a stop or failure, recorded: a
  // server that may stay silent for long, as in IMAP's IDLE. A `wake`
  // descriptor that becomes readable ends the wait as `until` does.
  bool WaitForInput(Clock::time_point until, int wake = -1);
  void Close();

  // Turns the connection into a TLS session with the server named `host`,
  // its certificate verified (also against `caFile` when not empty); within
  // the reply bound. False with TlsFailure() or the socket's code recorded.
  bool StartTls(const std::string& host, const std::string& caFile);
  bool TlsActive() const { return tls_ != nullptr && tlsProblem_.kind == TlsProblem::Kind::None; }
  // What failed in TLS; kind None while nothing did.
  const TlsProblem& TlsFailure() const { return tlsProblem_; }

  // The stop flag every wait looks at; null for none.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
  bool StopRequested() const { return stop_ != nullptr && *stop_; }
  // Reads must end by `deadline` as well as within the read bound.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  // Patient reads may stay silent until the deadline, as a server may while it
  // takes a mail, and a stop shortens their wait to `stopGrace` instead of
  // ending it, so that the outcome of a mail in flight is still learnt.
  void SetPatientReads(bool patient, std::chrono::milliseconds stopGrace = {}) {
    patientReads_ = patient;
    stopGrace_ = stopGrace;
  }

  // Windows Sockets code of the most recent failed operation; 0 while none failed.
  int ErrorCode() const { return errorCode_; }
  void Fail(int code) { errorCode_ = code; }

 protected:
  // One read of at most `size` bytes: the byte count, 0 when the peer closed,
  // -1 on failure, on a stop or when nothing arrived within the bounds.
  virtual long ReadOnce(char* buffer, std::size_t size);
  // One send of what fits now: the byte count or -1.
  virtual long WriteOnce(const char* data, std::size_t size);
  // Waits until the socket is ready for `events` (POLLIN or POLLOUT), at most
  // `bound` and never past the deadline; false with the code recorded otherwise.
  bool WaitUntilReady(short events, std::chrono::milliseconds bound);
  int Descriptor() const { return fd_; }

 private:
  void FailWithErrno();
  // False with the code recorded once a stop or `end` (which a patient read's
  // stop grace may bring forward) ends the operation.
  bool WithinBounds(Clock::time_point& end);
  // A new socket of the family in place of the one before, set up as Create's.
  bool Open(int family);
  // The numeric addresses of `host`, or none with the failure recorded.
  std::vector<std::string> Addresses(const std::string& host, Clock::time_point deadline);
  // One connect to a numeric address, waiting until `end` at most.
  bool ConnectTo(const std::string& address, unsigned port, Clock::time_point end);
  // Waits for what the TLS layer asks for; false when it failed instead.
  bool WaitForTls(TlsLayer::Status status, std::chrono::milliseconds bound);

  Timeouts timeouts_;
  NameLookup lookup_;
  unsigned localPort_ = 0;
  int socketType_ = SOCK_STREAM;
  std::string localAddress_;
  int family_ = 0;
  int fd_ = -1;
  int errorCode_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool patientReads_ = false;
  int wake_ = -1;  // looked at with the socket while WaitForInput waits
  std::chrono::milliseconds stopGrace_{};
  bool graceStarted_ = false;
  std::unique_ptr<TlsLayer> tls_;
  TlsProblem tlsProblem_;
};
