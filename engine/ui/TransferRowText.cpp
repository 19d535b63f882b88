#include "TransferRowText.h"

#include <chrono>

#include "DownloadProgressText.h"
#include "SjisLiteral.h"

namespace {

// The list shows one line per transfer.
std::string OnOneLine(std::string text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, "　"_sjis);
  }
  return text;
}

}  // namespace

std::string TransferStateText(const QueuedDownload& download, std::uint32_t now) {
  using State = QueuedDownload::State;
  switch (download.state) {
    case State::Waiting:
      return "待機中"_sjis;
    case State::Running:
      if (!download.progressSeen) return "要求中"_sjis;
      return OnOneLine(DownloadProgressText(download.progress,
                                            std::chrono::milliseconds(now - download.startTick),
                                            download.receivedAtStart));
    case State::Complete:
      return "完了"_sjis;
    case State::Cancelled:
      return "キャンセルしました"_sjis;
    case State::Failed:
      break;
  }
  return "失敗しました"_sjis;
}

std::string ServingStateText() { return "送信中"_sjis; }
