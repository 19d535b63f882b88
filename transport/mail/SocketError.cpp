#include "SocketError.h"

#include <cerrno>
#include <string>

#include "MessageBoxService.h"
#include "SjisLiteral.h"

namespace {

struct SocketErrorEntry {
  int code;
  const std::string& text;
};

// The texts of 10035 and 10044 end with one blank, as the users have always seen them.
// clang-format off
const SocketErrorEntry kSocketErrorTexts[] = {
    {10014, "引数 nSockAddrLen が不正です。"_sjis},  // WSAEFAULT
    {10022, "lCommand のコマンドが不正か、lpArgument に lCommand のコマンドに適切ではない"
            "引数を指定しています。あるいは、コマンドが指定したソケットの型に対して適切ではありません。"_sjis},  // WSAEINVAL
    {10024, "利用できるファイル ディスクリプタがありません。"_sjis},  // WSAEMFILE
    {10035, "ソケットが非ブロッキングになっていて、接続が完了できません。 "_sjis},  // WSAEWOULDBLOCK
    {10036, "実行中の Windows ソケット呼び出しがブロッキングされています。"_sjis},  // WSAEINPROGRESS
    {10038, "ディスクリプタがソケットではありません。"_sjis},  // WSAENOTSOCK
    {10039, "宛先アドレスが必要です。"_sjis},  // WSAEDESTADDRREQ
    {10041, "ソケットに指定したポートの型が正しくありません。"_sjis},  // WSAEPROTOTYPE
    {10043, "指定したポートはサポートしていません。"_sjis},  // WSAEPROTONOSUPPORT
    {10044, "指定したソケットの型は、このアドレス ファミリではサポートしていません。 "_sjis},  // WSAESOCKTNOSUPPORT
    {10047, "指定したアドレス ファミリは、このソケットではサポートしていません。"_sjis},  // WSAEAFNOSUPPORT
    {10048, "指定したアドレスは使用中です。"_sjis},  // WSAEADDRINUSE
    {10049, "指定したアドレスは、ローカル マシンからは利用できません。"_sjis},  // WSAEADDRNOTAVAIL
    {10050, "Windows ソケットのインプリメントが、ネットワーク サブシステムの異常を検出しました。"_sjis},  // WSAENETDOWN
    {10051, "現時点で、ホストからネットワークに到達できません。"_sjis},  // WSAENETUNREACH
    {10055, "利用できるバッファ領域がありません。ソケットは接続できません。"_sjis},  // WSAENOBUFS
    {10056, "ソケットは既に接続されています。"_sjis},  // WSAEISCONN
    {10060, "接続を試みましたが、タイムアウトで接続を確立できませんでした。"_sjis},  // WSAETIMEDOUT
    {10061, "接続を試みましたが、サーバーは接続を受け付けていません。サーバーが止まっているか、ポート番号が違います。"_sjis},  // WSAECONNREFUSED
    {10093, "この API を使う前に AfxSocketInit の呼び出しが正常終了していることが必要です。"_sjis},  // WSANOTINITIALISED
};
// clang-format on

}  // namespace

int SocketErrorFromErrno(int errorNumber) {
  // Windows Sockets codes are 10000 plus the BSD number of the same name;
  // Linux numbers differ from BSD, so the names are matched, not the numbers.
  switch (errorNumber) {
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EWOULDBLOCK:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;  // a send on a connection the peer has ended
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    default:
      return kSocketSystemCallFailure;
  }
}

std::string SocketErrorText(int code) {
  for (const auto& entry : kSocketErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

void ShowSocketError(int code) {
  std::string text = SocketErrorText(code);
  if (!text.empty()) PresentMessageBox(kMessageBoxOk, text);
}
