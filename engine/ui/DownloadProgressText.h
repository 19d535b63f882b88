#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "EventSink.h"

// What the wait dialog shows of a running download, in Shift_JIS: the bytes
// received (of the listed size, with the share done), then, once bytes have
// come, the rate since the download started and the time still needed.
// One line each, joined by line feeds.
std::string DownloadProgressText(const DownloadProgress& progress,
                                 std::chrono::milliseconds sinceStart);

// The share received in thousandths, for a progress bar; only with a listed size.
std::optional<int> DownloadPermille(const DownloadProgress& progress);
