/*
 * Words failures and chat lines as Shift_JIS text, which the sink's default handlers pass to a
 * message box and to AddEventRow.
 */
#include "EventSink.h"

#include "EngineTexts.h"
#include "SjisLiteral.h"

std::string ServerFailureText(const FailureNotice& notice) {
  const std::string& which =
      notice.service == RetryNotice::Service::Sending ? "送信"_sjis : "受信"_sjis;
  return which + "サーバー "_sjis + notice.server + ": " + notice.failure.text;
}

void EventSink::ShowFailure(const FailureNotice& notice) {
  PresentMessageBox(notice.failure.boxType, ServerFailureText(notice));
}

std::string ChatRowText(const HistoryLine& line) {
  switch (line.state) {
    case LineState::Failed:
      return kNotSentMark + line.text;
    case LineState::Unknown:
      return kMaybeSentMark + line.text;
    default:
      return line.text;
  }
}

void EventSink::AddChatLine(const HistoryLine& line) {
  // Called again after a state change, this adds another row and leaves the earlier one as it was.
  AddEventRow({line.sender, ChatRowText(line)});
}
