#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "EventSink.h"

enum class TransferDirection { Receiving, Sending };

// How far a running transfer has come, in Shift_JIS: the bytes received or
// sent (of the file's size, with the share done), then, once bytes have gone
// in this run, the rate since it started and the time still needed.
// `receivedAtStart` is what an earlier run left, which the rate leaves out.
// One line each, joined by line feeds.
std::string TransferProgressText(TransferDirection direction, const DownloadProgress& progress,
                                 std::chrono::milliseconds sinceStart,
                                 std::uint64_t receivedAtStart);

// The share received in thousandths, for a progress bar; only with a listed size.
std::optional<int> DownloadPermille(const DownloadProgress& progress);
