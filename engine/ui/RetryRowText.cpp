#include "RetryRowText.h"

#include "CodePage.h"

namespace {

const char* ServerName(RetryNotice::Service service) {
  return service == RetryNotice::Service::Sending ? "送信" : "受信";
}

}  // namespace

std::string RetryingText(RetryNotice::Service service, QTime nextTry) {
  return Utf8ToSjis(std::string(ServerName(service)) +
                    "サーバーに接続できません。接続を試み続けています（次は " +
                    nextTry.toString("HH:mm:ss").toStdString() + "）。");
}

std::string RetriesEndedText(RetryNotice::Service service) {
  return Utf8ToSjis(std::string(ServerName(service)) + "サーバーにしばらく接続できませんでした。");
}
