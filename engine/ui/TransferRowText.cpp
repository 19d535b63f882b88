/*
 * Gives the transfer list its state texts for both directions. Downloads arrive with their state
 * and start values already in the queue's record; for serves, ShowServingNotice keeps the list
 * that ServingStateText reads from. Both take running progress from TransferProgressText and fold
 * its lines into one. The tick passed as `now` must come from the same millisecond count as the
 * start ticks.
 */
#include "TransferRowText.h"

#include <algorithm>
#include <chrono>

#include "SjisLiteral.h"
#include "TransferProgressText.h"

namespace {

// The list shows one line per transfer.
std::string OnOneLine(std::string text) {
  // The wide space put in holds no line feed, so searching on from the same place finds the next
  // one and the loop ends.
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
      // Until the first progress there is no start to measure from, so only the request is
      // reported.
      if (!download.progressSeen) return "要求中"_sjis;
      return OnOneLine(TransferProgressText(TransferDirection::Receiving, download.progress,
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

void ShowServingNotice(std::vector<ShownServing>& servings, const ServingNotice& notice,
                       std::uint32_t now) {
  // A serve is known by requester and file name together; the same file sent to two requesters
  // takes two rows.
  auto found = std::ranges::find_if(servings, [&](const ShownServing& serving) {
    return serving.notice.requester == notice.requester && serving.notice.name == notice.name;
  });
  // One the requester cancelled stays, to say so, until ended rows are cleared.
  if (notice.ended && !notice.cancelled) {
    // The end of a serve that was never listed changes nothing.
    if (found != servings.end()) servings.erase(found);
    return;
  }
  // Inserting may move the vector's storage, so the iterator is taken anew from insert.
  if (found == servings.end()) found = servings.insert(servings.end(), {notice});
  if (notice.size && !found->notice.size) {
    // A resumed serve starts with the bytes the requester kept.
    found->startTick = now;
    found->sentAtStart = notice.sent;
  }
  found->notice = notice;
}

std::string ServingStateText(const ShownServing& serving, std::uint32_t now) {
  // Tested first, because a cancelled serve may still carry a size and would otherwise show as
  // running.
  if (serving.notice.cancelled) return "相手がキャンセルしました"_sjis;
  if (!serving.notice.size) return "送信中"_sjis;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it is
  // 512 ms.
  return OnOneLine(TransferProgressText(
      TransferDirection::Sending, {serving.notice.sent, serving.notice.size},
      std::chrono::milliseconds(now - serving.startTick), serving.sentAtStart));
}
