#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "EventSink.h"

// What the wait dialog shows of a running download, in Shift_JIS: the bytes
// received (of the listed size, with the share done), then, once bytes have
// come in this run, the rate since it started and the time still needed.
// `receivedAtStart` is what an earlier run left, which the rate leaves out.
// One line each, joined by line feeds.
std::string DownloadProgressText(const DownloadProgress& progress,
                                 std::chrono::milliseconds sinceStart,
                                 std::uint64_t receivedAtStart);

// The share received in thousandths, for a progress bar; only with a listed size.
std::optional<int> DownloadPermille(const DownloadProgress& progress);
