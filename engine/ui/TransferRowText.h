#pragma once

#include <cstdint>
#include <string>

#include "DownloadQueue.h"

// The state column of a download in the transfer list, in Shift_JIS and on one
// line: waiting, then the progress with its rate and time left measured from
// its first progress (`now` on the same tick count), then how it ended.
std::string TransferStateText(const QueuedDownload& download, std::uint32_t now);

// The state column of a serve of this copy.
std::string ServingStateText();
