#pragma once

#include <atomic>
#include <functional>
#include <string>

// Runs a worker on a thread of its own while the user waits, as the wait dialog
// does: the worker looks at the done flag, which is set when the user gives up.
class WorkerWait {
 public:
  using Worker = std::function<int(const std::atomic<bool>& done)>;

  virtual ~WorkerWait() = default;
  // Returns once the worker has ended. An empty message means the default text.
  virtual void Run(const std::string& message, Worker worker) = 0;
};
