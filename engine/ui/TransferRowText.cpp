#include "TransferRowText.h"

#include <chrono>

#include "CodePage.h"
#include "DownloadProgressText.h"

namespace {

// The list shows one line per transfer.
std::string OnOneLine(std::string text) {
  static const std::string gap = Utf8ToSjis("　");
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, gap);
  }
  return text;
}

}  // namespace

std::string TransferStateText(const QueuedDownload& download, std::uint32_t now) {
  using State = QueuedDownload::State;
  switch (download.state) {
    case State::Waiting:
      return Utf8ToSjis("待機中");
    case State::Running:
      if (!download.progressSeen) return Utf8ToSjis("要求中");
      return OnOneLine(DownloadProgressText(download.progress,
                                            std::chrono::milliseconds(now - download.startTick),
                                            download.receivedAtStart));
    case State::Complete:
      return Utf8ToSjis("完了");
    case State::Cancelled:
      return Utf8ToSjis("キャンセルしました");
    case State::Failed:
      break;
  }
  return Utf8ToSjis("失敗しました");
}

std::string ServingStateText() { return Utf8ToSjis("送信中"); }
