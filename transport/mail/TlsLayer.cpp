#include "TlsLayer.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace {

// The library's words for the latest error of this thread; the queue is emptied.
std::string TakeErrorReason() {
  const char* text = ERR_reason_error_string(ERR_peek_last_error());
  ERR_clear_error();
  return text != nullptr ? text : "";
}

// The library's socket writes raise SIGPIPE on a connection the server has
// ended; ours report EPIPE instead, as every other send of the program does.
int SendWithoutSignal(BIO* bio, const char* data, int size) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  int sent = static_cast<int>(send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL));
  BIO_clear_retry_flags(bio);
  if (sent <= 0 && BIO_sock_should_retry(sent)) BIO_set_retry_write(bio);
  return sent;
}

BIO_METHOD* MailSocketBioMethod() {
  static BIO_METHOD* method = [] {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* made = BIO_meth_new(BIO_TYPE_SOCKET, "mail socket");
    BIO_meth_set_write(made, SendWithoutSignal);
    BIO_meth_set_read(made, BIO_meth_get_read(socket));
    BIO_meth_set_puts(made, BIO_meth_get_puts(socket));
    BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(made, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(made, BIO_meth_get_destroy(socket));
    return made;
  }();
  return method;
}

bool IsAddress(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// A new context with the system's CAs and `caFile`'s; nothing, with the
// problem set, when it cannot be made.
SSL_CTX* MakeContext(const std::string& caFile, TlsProblem& problem) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    problem = {TlsProblem::Kind::Handshake, 0, TakeErrorReason()};
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Mail replies end themselves; a server that closes without close_notify
  // after QUIT has not cut anything short.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_default_verify_paths(context);
  if (!caFile.empty() && SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
    problem = {TlsProblem::Kind::CaFile, 0, TakeErrorReason()};
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// The context for `caFile`, made once and shared by every session after: loading
// the system's CAs takes about 30 ms, longer than a whole poll in clear. A CA
// file that changes on disk gets a new context; a failure is never kept, so
// that each attempt reports it. The caller owns one reference.
SSL_CTX* SharedContext(const std::string& caFile, TlsProblem& problem) {
  struct stat file {};
  std::string key = caFile;
  if (!caFile.empty() && stat(caFile.c_str(), &file) == 0) {
    key += '\0' + std::to_string(file.st_ino) + ' ' + std::to_string(file.st_size) + ' ' +
           std::to_string(file.st_mtim.tv_sec) + '.' + std::to_string(file.st_mtim.tv_nsec);
  }
  static std::mutex mutex;
  // Kept for the program's life and never destroyed: freeing contexts after
  // OpenSSL's own exit cleanup would be unsafe, and a destroyed map would leave
  // them unreachable.
  static auto& contexts = *new std::map<std::string, SSL_CTX*>();
  std::lock_guard lock(mutex);
  auto found = contexts.find(key);
  if (found == contexts.end()) {
    SSL_CTX* made = MakeContext(caFile, problem);
    if (made == nullptr) return nullptr;
    found = contexts.emplace(key, made).first;
  }
  SSL_CTX_up_ref(found->second);
  return found->second;
}

}  // namespace

TlsLayer::TlsLayer(int fd, const std::string& host, const std::string& caFile) {
  ERR_clear_error();
  SSL_CTX* context = SharedContext(caFile, problem_);
  if (context == nullptr) return;
  ssl_ = SSL_new(context);
  SSL_CTX_free(context);  // the session holds its own reference
  BIO* bio = ssl_ != nullptr ? BIO_new(MailSocketBioMethod()) : nullptr;
  bool ready = bio != nullptr;
  if (ready) {
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(ssl_, bio, bio);  // the session owns it from here
  }
  if (ready && IsAddress(host)) {
    ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1;
  } else if (ready) {
    // SNI carries names only (RFC 6066 3). A wildcard stands for a whole
    // label, never for part of one (RFC 6125 7.2).
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ready = SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1 && SSL_set1_host(ssl_, host.c_str());
  }
  if (!ready) Fail(TlsProblem::Kind::Handshake, TakeErrorReason());
}

TlsLayer::~TlsLayer() {
  SSL_free(ssl_);
  ERR_clear_error();
}

void TlsLayer::Fail(TlsProblem::Kind kind, std::string reason) {
  problem_.kind = kind;
  problem_.reason = std::move(reason);
}

TlsLayer::Status TlsLayer::Outcome(int result, TlsProblem::Kind failureKind) {
  if (result == 1) return Status::Done;
  int saved = errno;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return Status::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return Status::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Status::Closed;
    case SSL_ERROR_SYSCALL:
      if (saved != 0 && ERR_peek_error() == 0) {
        systemError_ = saved;
        return Status::Failed;
      }
      break;
    default:
      break;
  }
  Fail(failureKind, TakeErrorReason());
  return Status::Failed;
}

TlsLayer::Status TlsLayer::Handshake() {
  if (problem_.kind != TlsProblem::Kind::None) return Status::Failed;
  ERR_clear_error();
  errno = 0;
  Status status = Outcome(SSL_connect(ssl_), TlsProblem::Kind::Handshake);
  if (status == Status::Closed) {
    Fail(TlsProblem::Kind::Handshake, "the server closed the connection");
    return Status::Failed;
  }
  long verified = SSL_get_verify_result(ssl_);
  if (status == Status::Failed && verified != X509_V_OK) {
    bool otherName =
        verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH;
    Fail(otherName ? TlsProblem::Kind::HostName : TlsProblem::Kind::Certificate,
         X509_verify_cert_error_string(verified));
    problem_.verifyCode = verified;
  }
  return status;
}

TlsLayer::Status TlsLayer::Read(char* buffer, std::size_t size, std::size_t& done) {
  ERR_clear_error();
  errno = 0;
  done = 0;
  return Outcome(SSL_read_ex(ssl_, buffer, size, &done), TlsProblem::Kind::Broken);
}

TlsLayer::Status TlsLayer::Write(const char* data, std::size_t size, std::size_t& done) {
  ERR_clear_error();
  errno = 0;
  done = 0;
  return Outcome(SSL_write_ex(ssl_, data, size, &done), TlsProblem::Kind::Broken);
}

bool TlsLayer::Pending() const { return SSL_pending(ssl_) > 0; }

void TlsLayer::Shutdown() {
  if (ssl_ == nullptr || !SSL_is_init_finished(ssl_) || problem_.kind != TlsProblem::Kind::None ||
      systemError_ != 0) {
    return;
  }
  SSL_shutdown(ssl_);
  ERR_clear_error();
}
