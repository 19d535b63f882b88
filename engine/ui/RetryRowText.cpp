#include "RetryRowText.h"

#include "CodePage.h"

namespace {

const char* ServerName(RetryNotice::Service service) {
  return service == RetryNotice::Service::Sending ? "送信" : "受信";
}

// A failure may take several lines; a row shows one.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::string OutageRowText(const OutageRow& row) {
  std::string text = Utf8ToSjis(std::string(ServerName(row.service)) + "サーバー ") + row.server +
                     Utf8ToSjis(" と通信できません。");
  if (!row.failure.empty()) text += OneLine(row.failure);
  if (row.nextTry) {
    text += Utf8ToSjis("接続を試み続けています（次は " +
                       row.nextTry->toString("HH:mm:ss").toStdString() + "）。");
  }
  return text;
}

std::string RetriesEndedText(RetryNotice::Service service) {
  return Utf8ToSjis(std::string(ServerName(service)) + "サーバーにしばらく接続できませんでした。");
}
