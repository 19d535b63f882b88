#pragma once

#include <string>
#include <vector>

struct ssl_ctx_st;

// A CA of its own and a server certificate it signed, made in memory for one
// test: the CA as a PEM file for the client to trust, the server's key and
// certificate in a TLS server context.
class TestCertificates {
 public:
  // The DNS names and IP addresses the server certificate is for.
  explicit TestCertificates(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& CaFile() const { return caFile_; }
  ssl_ctx_st* ServerContext() const { return context_; }

 private:
  std::string caFile_;
  ssl_ctx_st* context_ = nullptr;
};
