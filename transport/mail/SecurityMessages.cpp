/*
 * Joins fixed Japanese phrases with the protocol, the server name and the TLS library's reason
 * into texts for failed encryption and logins. Non-ASCII literals go through _sjis, while the
 * caller's strings are added unconverted, so they have to be in Shift_JIS already. Server, Reason
 * and CertificateWhy supply the parts, and no function changes any state.
 */
#include "SecurityMessages.h"

#include <openssl/x509_vfy.h>

#include "SjisLiteral.h"

namespace {

// States that no password went out, so it belongs only in texts for failures that come before the
// login.
const std::string& kNothingSent = "接続を中止しました。パスワードは送っていません。"_sjis;

std::string Server(std::string_view protocol, const std::string& server) {
  // "SMTP" and "mail" give "SMTPサーバー mail"; the phrases that follow bring their own leading blank.
  return std::string(protocol) + "サーバー "_sjis + server;
}

// " (reason)" of the library, or nothing when it gave none.
std::string Reason(const std::string& reason) {
  return reason.empty() ? std::string() : " (" + reason + ")";
}

// Why a certificate did not verify, in the user's words.
const std::string& CertificateWhy(long verifyCode) {
  switch (verifyCode) {
    // These five share one text: the chain does not lead to a known authority, self-signed
    // certificates included.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "信頼できる認証局が発行した証明書ではありません。"_sjis;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "証明書の有効期限が切れています。"_sjis;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "証明書はまだ有効になっていません。"_sjis;
    case X509_V_ERR_CERT_REVOKED:
      return "証明書は失効しています。"_sjis;
    // Other codes get a general text; TlsFailureText adds the library's reason behind it.
    default:
      return "証明書が正しくありません。"_sjis;
  }
}

}  // namespace

std::string TlsFailureText(std::string_view protocol, const std::string& server,
                           const std::string& caFile, const TlsProblem& problem) {
  const std::string who = Server(protocol, server);
  const std::string why = Reason(problem.reason);
  switch (problem.kind) {
    case TlsProblem::Kind::None:
      // No problem gives the empty string at the end. Without a default label, compilers can warn
      // when a new Kind is not handled.
      break;
    case TlsProblem::Kind::CaFile:
      return "CAファイル "_sjis + caFile + " を読み込めませんでした。"_sjis + why + "\n" +
             "接続設定のCAファイルを確かめてください。"_sjis + kNothingSent;
    case TlsProblem::Kind::Certificate:
      return who + " の証明書を確認できませんでした。"_sjis + CertificateWhy(problem.verifyCode) +
             why + "\n" + kNothingSent;
    case TlsProblem::Kind::HostName:
      return who + " の証明書は、このサーバー名のものではありません。"_sjis + why + "\n" +
             kNothingSent;
    case TlsProblem::Kind::Handshake:
      return who + " と暗号化通信を始められませんでした。"_sjis + why + "\n" + kNothingSent;
    // Leaves out kNothingSent, since a running session may break after the password was sent.
    case TlsProblem::Kind::Broken:
      return who + " との暗号化通信が途切れました。"_sjis + why;
  }
  return {};
}

std::string NoStartTlsText(std::string_view protocol, const std::string& server,
                           std::string_view command) {
  return Server(protocol, server) + " は暗号化通信 ("_sjis + std::string(command) +
         ") に応じませんでした。"_sjis + "\n" + kNothingSent;
}

std::string NoCommonAuthText(const std::string& server) {
  return Server("SMTP", server) + " とは共通のログイン方式 (PLAIN, LOGIN) がありません。"_sjis +
         "\n" + kNothingSent;
}

std::string AuthRequiredText(const std::string& server) {
  return Server("SMTP", server) + " は、暗号化とログインなしではメールを受け付けません。"_sjis +
         "\n" + "接続設定で暗号化 (STARTTLS か SSL/TLS) を選んでください。"_sjis;
}

std::string LoginRefusedText(std::string_view protocol) {
  return std::string(protocol) +
         "サーバーにログインできませんでした。ユーザー名とパスワードを確かめてください。"_sjis;
}
