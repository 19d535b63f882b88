#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Engine.h"
#include "EngineClock.h"
#include "EventSink.h"
#include "WorkerWait.h"

// One download of the queue, as the window's transfer list shows it.
struct QueuedDownload {
  enum class State { Waiting, Running, Complete, Cancelled, Failed };
  std::uint64_t id = 0;
  std::string peer;
  std::string name;
  State state = State::Waiting;
  DownloadProgress progress;
  bool progressSeen = false;
  std::uint32_t startTick = 0;        // of its first progress, from which the rate counts
  std::uint64_t receivedAtStart = 0;  // kept by an earlier run, left out of the rate
};

// Downloads asked for while others run wait their turn and run one after
// another on a thread of the queue's own, so that the window stays usable. A
// cancel ends the running one as giving up its wait does: what arrived stays
// in the .partial file.
class DownloadQueue {
 public:
  // Runs one download behind `wait` and returns once it has ended.
  using Runner = std::function<DownloadOutcome(const std::string& peer, const std::string& name,
                                               WorkerWait& wait)>;
  // `changed` is called after every change, from any thread, and must not wait
  // for the thread that shows the list.
  DownloadQueue(Runner runner, EngineClock& clock, std::function<void()> changed);
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;
  // Cancels what is left and waits for the running download to end.
  ~DownloadQueue();

  std::uint64_t Add(const std::string& peer, const std::string& name);
  // True when the same file of the same peer waits or runs.
  bool Holds(const std::string& peer, const std::string& name) const;
  // A waiting download never runs; a running one is told to give up.
  void Cancel(std::uint64_t id);
  void CancelAll();
  // Drops the downloads that have ended, whatever their outcome.
  void ClearEnded();
  // From the running download: how far it has come.
  void ShowProgress(const DownloadProgress& progress);

  std::vector<QueuedDownload> Items() const;
  // True while a download waits or runs.
  bool Busy() const;

 private:
  class RunOnQueueThread;
  void QueueThread(std::stop_token ending);
  void RunNext(QueuedDownload& item, std::stop_token cancel);
  QueuedDownload* Find(std::uint64_t id);

  const Runner runner_;
  EngineClock& clock_;
  const std::function<void()> changed_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<QueuedDownload> items_;
  std::uint64_t nextId_ = 1;
  std::uint64_t runningId_ = 0;
  std::stop_source cancelRunning_;  // a fresh one for each download that runs
  std::jthread thread_;
};
