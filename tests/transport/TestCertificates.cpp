/*
 * Makes a throwaway certificate authority and a server certificate signed by it, for tests that
 * speak TLS. The constructor generates both keys, has Make build and sign the two certificates,
 * writes the CA certificate to a temporary file and loads the server's into an SSL_CTX. A failure
 * caught by Require throws. The destructor frees the context and deletes the file.
 */
#include "TestCertificates.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

void Require(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string("test certificates: ") + what);
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The key identifier extensions are worked out from the certificates set here, which is why Make
  // sets the public key and issuer name before it adds any extension.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
  X509_EXTENSION_free(extension);
}

// A certificate for `subject`'s key, valid from an hour ago for a day,
// signed by the issuer's key; without an issuer, the CA's own.
Certificate Make(EVP_PKEY* subject, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                 const std::string& alternativeNames = {}) {
  Certificate certificate(X509_new());
  X509* made = certificate.get();
  Require(made != nullptr, "new certificate");
  // The version field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(made, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(made), issuer == nullptr ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(made), -3600);
  X509_gmtime_adj(X509_getm_notAfter(made), 24 * 3600);
  X509_set_pubkey(made, subject);
  X509_NAME* name = X509_get_subject_name(made);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(made, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  // Without an issuer the certificate is its own signer. Its subject key identifier must be added
  // first, because the authority key identifier is taken from it.
  X509* signer = issuer != nullptr ? issuer : made;
  AddExtension(made, signer, NID_subject_key_identifier, "hash");
  AddExtension(made, signer, NID_authority_key_identifier, "keyid:always");
  AddExtension(made, signer, NID_basic_constraints,
               issuer == nullptr ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (!alternativeNames.empty()) {
    AddExtension(made, signer, NID_subject_alt_name, alternativeNames);
  }
  // Signing comes last, since the signature covers everything set above.
  Require(X509_sign(made, issuerKey, EVP_sha256()) > 0, "sign");
  return certificate;
}

std::string AlternativeNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    in6_addr address{};
    const bool numeric = inet_pton(AF_INET, name.c_str(), &address) == 1 ||
                         inet_pton(AF_INET6, name.c_str(), &address) == 1;
    text += (text.empty() ? "" : ",") + std::string(numeric ? "IP:" : "DNS:") + name;
  }
  return text;
}

}  // namespace

TestCertificates::TestCertificates(const std::vector<std::string>& names) {
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  Require(caKey && serverKey, "keys");
  Certificate ca = Make(caKey.get(), "Quillcourier test CA", nullptr, caKey.get());
  // The first name also becomes the common name; at throws if the list is empty.
  Certificate server =
      Make(serverKey.get(), names.at(0).c_str(), ca.get(), caKey.get(), AlternativeNames(names));

  char path[] = "/tmp/quillcourier-test-ca-XXXXXX";
  // mkstemp fills in the X's in place, so path must be a writable array and is copied to caFile_
  // only afterwards.
  int fd = mkstemp(path);
  Require(fd >= 0, "CA file");
  caFile_ = path;
  FILE* file = fdopen(fd, "w");
  Require(file != nullptr && PEM_write_X509(file, ca.get()) == 1, "CA file written");
  std::fclose(file);

  context_ = SSL_CTX_new(TLS_server_method());
  Require(context_ != nullptr, "server context");
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  Require(SSL_CTX_use_certificate(context_, server.get()) == 1 &&
              SSL_CTX_use_PrivateKey(context_, serverKey.get()) == 1,
          "server key");
}

TestCertificates::~TestCertificates() {
  SSL_CTX_free(context_);
  if (!caFile_.empty()) unlink(caFile_.c_str());
}
