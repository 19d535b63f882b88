#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "EventSink.h"

// An event sink that keeps rows until the showing thread takes them, for
// consumers that poll (the command-line client, tests).
class EventRowQueue : public EventSink {
 public:
  void AddEventRow(const EventRow& row) override;
  void ShowDownloadProgress(const DownloadProgress& progress) override;

  // The rows added since the last call, in the order they were added.
  std::vector<EventRow> TakeRows();
  // Waits at most `timeout` for a row to be waiting.
  bool WaitForRows(std::chrono::milliseconds timeout);
  DownloadProgress LatestProgress() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable rowAdded_;
  std::vector<EventRow> rows_;
  DownloadProgress progress_;
};
