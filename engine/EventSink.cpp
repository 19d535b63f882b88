#include "EventSink.h"

#include "CodePage.h"

std::string ServerFailureText(const FailureNotice& notice) {
  const char* which = notice.service == RetryNotice::Service::Sending ? "送信" : "受信";
  return Utf8ToSjis(std::string(which) + "サーバー ") + notice.server + ": " + notice.failure.text;
}

void EventSink::ShowFailure(const FailureNotice& notice) {
  PresentMessageBox(notice.failure.boxType, ServerFailureText(notice));
}
