#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DownloadQueue.h"

// The state column of a download in the transfer list, in Shift_JIS and on one
// line: waiting, then the progress with its rate and time left measured from
// its first progress (`now` on the same tick count), then how it ended.
std::string TransferStateText(const QueuedDownload& download, std::uint32_t now);

// A serve of this copy as the transfer list shows it.
struct ShownServing {
  ServingNotice notice;
  std::uint32_t startTick = 0;    // of its first count of bytes, from which the rate counts
  std::uint64_t sentAtStart = 0;  // kept by the requester before, left out of the rate
};

// Takes a notice of the serve into the list of those running (at `now`); a
// serve that ended leaves it unless the requester cancelled it.
void ShowServingNotice(std::vector<ShownServing>& servings, const ServingNotice& notice,
                       std::uint32_t now);

// The state column of a serve of this copy, on one line: sending, then the
// bytes the requester has acknowledged with the rate and the time left, or
// that the requester cancelled.
std::string ServingStateText(const ShownServing& serving, std::uint32_t now);
