/*
 * Builds the row's text piece by piece, leaving out the failure when it is empty and the retry
 * time when none is set.
 */
#include "RetryRowText.h"

#include "SjisLiteral.h"

namespace {

const std::string& ServerName(RetryNotice::Service service) {
  return service == RetryNotice::Service::Sending ? "送信"_sjis : "受信"_sjis;
}

// A failure may take several lines; a row shows one.
std::string OneLine(std::string text) {
  // Works byte by byte on Shift_JIS: the second byte of a character is 0x40 or above, so a CR or
  // LF is never half of one. A CR LF pair becomes two spaces.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::string OutageRowText(const OutageRow& row) {
  std::string text =
      ServerName(row.service) + "サーバー "_sjis + row.server + " と通信できません。"_sjis;
  if (!row.failure.empty()) text += OneLine(row.failure);
  if (row.nextTry) {
    text += "接続を試み続けています（次は "_sjis + row.nextTry->toString("HH:mm:ss").toStdString() +
            "）。"_sjis;
  }
  return text;
}

std::string RetriesEndedText(RetryNotice::Service service) {
  return ServerName(service) + "サーバーにしばらく接続できませんでした。"_sjis;
}
