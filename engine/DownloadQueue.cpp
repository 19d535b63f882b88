/*
 * Keeps a list of downloads and runs them one at a time on its own thread. Add appends a waiting
 * item and wakes the thread, which marks the first waiting one as running, calls the runner
 * outside the lock and then records how it ended. The mutex guards the list, the running id and
 * the stop source of the running download. The changed callback is called after the mutex is
 * released, so it can read the queue without a deadlock.
 */
#include "DownloadQueue.h"

#include <algorithm>

#include "ThreadBoundary.h"

namespace {

bool HasEnded(const QueuedDownload& item) {
  return item.state != QueuedDownload::State::Waiting &&
         item.state != QueuedDownload::State::Running;
}

}  // namespace

// The queue's thread is the worker's thread already: the wait only hands it
// the token that a cancel stops.
class DownloadQueue::RunOnQueueThread : public WorkerWait {
 public:
  explicit RunOnQueueThread(std::stop_token cancel) : cancel_(std::move(cancel)) {}
  void Run(const std::string&, Worker worker) override { worker(cancel_); }

 private:
  const std::stop_token cancel_;
};

DownloadQueue::DownloadQueue(Runner runner, EngineClock& clock, std::function<void()> changed)
    : runner_(std::move(runner)), clock_(clock), changed_(std::move(changed)) {
  // Started last, when the members that the thread uses are set up.
  thread_ = std::jthread([this](std::stop_token ending) { QueueThread(ending); });
}

DownloadQueue::~DownloadQueue() {
  // Before the cancels, so that no waiting download starts in between.
  thread_.request_stop();
  CancelAll();
  thread_.join();
}

std::uint64_t DownloadQueue::Add(const std::string& peer, const std::string& name) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    QueuedDownload& item = items_.emplace_back();
    item.id = id;
    item.peer = peer;
    item.name = name;
  }
  wake_.notify_all();
  changed_();
  return id;
}

bool DownloadQueue::Holds(const std::string& peer, const std::string& name) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(items_, [&](const QueuedDownload& item) {
    return item.peer == peer && item.name == name && !HasEnded(item);
  });
}

// Call with the mutex held. The pointer is good only until the list grows or items are erased.
QueuedDownload* DownloadQueue::Find(std::uint64_t id) {
  auto found = std::ranges::find(items_, id, &QueuedDownload::id);
  return found == items_.end() ? nullptr : &*found;
}

void DownloadQueue::Cancel(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    QueuedDownload* item = Find(id);
    if (item == nullptr) return;
    if (item->state == QueuedDownload::State::Waiting) {
      item->state = QueuedDownload::State::Cancelled;
    } else if (item->state == QueuedDownload::State::Running) {
      // This only asks: the item stays running until the runner returns, and RunNext then sets its
      // final state.
      cancelRunning_.request_stop();
    } else {
      return;
    }
  }
  changed_();
}

void DownloadQueue::CancelAll() {
  // The ids are copied first because Cancel locks the same mutex, which a thread cannot lock
  // twice.
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const QueuedDownload& item : items_) ids.push_back(item.id);
  }
  for (std::uint64_t id : ids) Cancel(id);
}

void DownloadQueue::ClearEnded() {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, HasEnded);
  }
  changed_();
}

void DownloadQueue::ShowProgress(const DownloadProgress& progress) {
  {
    std::lock_guard lock(mutex_);
    QueuedDownload* item = Find(runningId_);
    if (item == nullptr) return;
    if (!item->progressSeen) {
      // A resumed download starts with the bytes an earlier run kept.
      item->receivedAtStart = progress.received;
      item->startTick = clock_.TickCount();
    }
    item->progress = progress;
    item->progressSeen = true;
  }
  changed_();
}

std::vector<QueuedDownload> DownloadQueue::Items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

bool DownloadQueue::Busy() const {
  std::lock_guard lock(mutex_);
  return !std::ranges::all_of(items_, HasEnded);
}

void DownloadQueue::QueueThread(std::stop_token ending) {
  for (;;) {
    QueuedDownload item;
    std::stop_token cancel;
    {
      std::unique_lock lock(mutex_);
      auto waiting = [&] {
        return std::ranges::find(items_, QueuedDownload::State::Waiting, &QueuedDownload::state);
      };
      // Wakes for a waiting item or for the end of the queue. The check after it lets the end win
      // even while items still wait.
      wake_.wait(lock, ending, [&] { return waiting() != items_.end(); });
      if (ending.stop_requested()) return;
      auto next = waiting();
      next->state = QueuedDownload::State::Running;
      runningId_ = next->id;
      // A stop once requested cannot be taken back, so reusing the old source would cancel this
      // download along with the earlier one.
      cancelRunning_ = std::stop_source();
      cancel = cancelRunning_.get_token();
      // A copy, because Add and ClearEnded may move the items while the runner works without the
      // lock.
      item = *next;
    }
    changed_();
    RunNext(item, cancel);
  }
}

void DownloadQueue::RunNext(QueuedDownload& item, std::stop_token cancel) {
  DownloadOutcome outcome = DownloadOutcome::Failed;
  RunOnQueueThread wait(cancel);
  // The runner tells its own failures; one that escapes it still ends only this download.
  CatchAtThreadBoundary([&] { outcome = runner_(item.peer, item.name, wait); });
  {
    std::lock_guard lock(mutex_);
    // Looked up again by id, since the list may have moved. The item is still there: it counts as
    // running until the state is set below, and ClearEnded drops only ended ones.
    QueuedDownload* ended = Find(item.id);
    runningId_ = 0;
    // A download that completed stays complete even if a cancel came late. An exception from the
    // runner leaves the outcome at failed, which shows as cancelled if a stop was requested.
    ended->state = outcome == DownloadOutcome::Complete ? QueuedDownload::State::Complete
                   : cancel.stop_requested()            ? QueuedDownload::State::Cancelled
                                                        : QueuedDownload::State::Failed;
  }
  changed_();
}
