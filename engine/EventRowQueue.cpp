/*
 * Hands event rows over to a polling thread: one mutex guards rows and progress, rows pile up
 * until taken, and progress keeps just the latest value.
 */
#include "EventRowQueue.h"

#include <utility>

void EventRowQueue::AddEventRow(const EventRow& row) {
  {
    std::lock_guard lock(mutex_);
    rows_.push_back(row);
  }
  rowAdded_.notify_one();
}

void EventRowQueue::ShowDownloadProgress(const DownloadProgress& progress) {
  std::lock_guard lock(mutex_);
  progress_ = progress;
}

std::vector<EventRow> EventRowQueue::TakeRows() {
  std::lock_guard lock(mutex_);
  return std::exchange(rows_, {});
}

bool EventRowQueue::WaitForRows(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Rows already waiting end the wait at once, and a spurious wakeup does not.
  return rowAdded_.wait_for(lock, timeout, [this] { return !rows_.empty(); });
}

DownloadProgress EventRowQueue::LatestProgress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}
