#include "SecurityMessages.h"

#include <openssl/x509_vfy.h>

#include "CodePage.h"

namespace {

constexpr const char* kNothingSent = "接続を中止しました。パスワードは送っていません。";

std::string Server(std::string_view protocol, const std::string& server) {
  return std::string(protocol) + Utf8ToSjis("サーバー ") + server;
}

// " (reason)" of the library, or nothing when it gave none.
std::string Reason(const std::string& reason) {
  return reason.empty() ? std::string() : " (" + reason + ")";
}

// Why a certificate did not verify, in the user's words.
const char* CertificateWhy(long verifyCode) {
  switch (verifyCode) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "信頼できる認証局が発行した証明書ではありません。";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "証明書の有効期限が切れています。";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "証明書はまだ有効になっていません。";
    case X509_V_ERR_CERT_REVOKED:
      return "証明書は失効しています。";
    default:
      return "証明書が正しくありません。";
  }
}

}  // namespace

std::string TlsFailureText(std::string_view protocol, const std::string& server,
                           const std::string& caFile, const TlsProblem& problem) {
  const std::string who = Server(protocol, server);
  const std::string why = Reason(problem.reason);
  switch (problem.kind) {
    case TlsProblem::Kind::None:
      break;
    case TlsProblem::Kind::CaFile:
      return Utf8ToSjis("CAファイル ") + caFile + Utf8ToSjis(" を読み込めませんでした。") + why +
             "\n" + Utf8ToSjis("接続設定のCAファイルを確かめてください。") +
             Utf8ToSjis(kNothingSent);
    case TlsProblem::Kind::Certificate:
      return who + Utf8ToSjis(" の証明書を確認できませんでした。") +
             Utf8ToSjis(CertificateWhy(problem.verifyCode)) + why + "\n" + Utf8ToSjis(kNothingSent);
    case TlsProblem::Kind::HostName:
      return who + Utf8ToSjis(" の証明書は、このサーバー名のものではありません。") + why + "\n" +
             Utf8ToSjis(kNothingSent);
    case TlsProblem::Kind::Handshake:
      return who + Utf8ToSjis(" と暗号化通信を始められませんでした。") + why + "\n" +
             Utf8ToSjis(kNothingSent);
    case TlsProblem::Kind::Broken:
      return who + Utf8ToSjis(" との暗号化通信が途切れました。") + why;
  }
  return {};
}

std::string NoStartTlsText(std::string_view protocol, const std::string& server,
                           std::string_view command) {
  return Server(protocol, server) + Utf8ToSjis(" は暗号化通信 (") + std::string(command) +
         Utf8ToSjis(") に応じませんでした。") + "\n" + Utf8ToSjis(kNothingSent);
}

std::string NoCommonAuthText(const std::string& server) {
  return Server("SMTP", server) +
         Utf8ToSjis(" とは共通のログイン方式 (PLAIN, LOGIN) がありません。") + "\n" +
         Utf8ToSjis(kNothingSent);
}

std::string AuthRequiredText(const std::string& server) {
  return Server("SMTP", server) +
         Utf8ToSjis(" は、暗号化とログインなしではメールを受け付けません。") + "\n" +
         Utf8ToSjis("接続設定で暗号化 (STARTTLS か SSL/TLS) を選んでください。");
}

std::string LoginRefusedText(std::string_view protocol) {
  return std::string(protocol) +
         Utf8ToSjis(
             "サーバーにログインできませんでした。ユーザー名とパスワードを確かめてください。");
}
