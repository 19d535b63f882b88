#include "SocketError.h"

#include <cerrno>
#include <string_view>

#include "CodePage.h"
#include "MessageBoxService.h"

namespace {

struct SocketErrorEntry {
  int code;
  std::string_view text;  // UTF-8 here; shown in Shift_JIS
};

// The texts of 10035 and 10044 end with one blank, as the users have always seen them.
// clang-format off
constexpr SocketErrorEntry kSocketErrorTexts[] = {
    {10014, "引数 nSockAddrLen が不正です。"},  // WSAEFAULT
    {10022, "lCommand のコマンドが不正か、lpArgument に lCommand のコマンドに適切ではない"
            "引数を指定しています。あるいは、コマンドが指定したソケットの型に対して適切ではありません。"},  // WSAEINVAL
    {10024, "利用できるファイル ディスクリプタがありません。"},  // WSAEMFILE
    {10035, "ソケットが非ブロッキングになっていて、接続が完了できません。 "},  // WSAEWOULDBLOCK
    {10036, "実行中の Windows ソケット呼び出しがブロッキングされています。"},  // WSAEINPROGRESS
    {10038, "ディスクリプタがソケットではありません。"},  // WSAENOTSOCK
    {10039, "宛先アドレスが必要です。"},  // WSAEDESTADDRREQ
    {10041, "ソケットに指定したポートの型が正しくありません。"},  // WSAEPROTOTYPE
    {10043, "指定したポートはサポートしていません。"},  // WSAEPROTONOSUPPORT
    {10044, "指定したソケットの型は、このアドレス ファミリではサポートしていません。 "},  // WSAESOCKTNOSUPPORT
    {10047, "指定したアドレス ファミリは、このソケットではサポートしていません。"},  // WSAEAFNOSUPPORT
    {10048, "指定したアドレスは使用中です。"},  // WSAEADDRINUSE
    {10049, "指定したアドレスは、ローカル マシンからは利用できません。"},  // WSAEADDRNOTAVAIL
    {10050, "Windows ソケットのインプリメントが、ネットワーク サブシステムの異常を検出しました。"},  // WSAENETDOWN
    {10051, "現時点で、ホストからネットワークに到達できません。"},  // WSAENETUNREACH
    {10055, "利用できるバッファ領域がありません。ソケットは接続できません。"},  // WSAENOBUFS
    {10056, "ソケットは既に接続されています。"},  // WSAEISCONN
    {10060, "接続を試みましたが、タイムアウトで接続を確立できませんでした。"},  // WSAETIMEDOUT
    {10061, "接続を試みましたが、サーバーは接続を受け付けていません。サーバーが止まっているか、ポート番号が違います。"},  // WSAECONNREFUSED
    {10093, "この API を使う前に AfxSocketInit の呼び出しが正常終了していることが必要です。"},  // WSANOTINITIALISED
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
    if (entry.code == code) return Utf8ToSjis(entry.text);
  }
  return {};
}

void ShowSocketError(int code) {
  std::string text = SocketErrorText(code);
  if (!text.empty()) PresentMessageBox(kMessageBoxOk, text);
}
