#pragma once

#include <functional>
#include <stop_token>
#include <string>

// Runs a worker on a thread of its own while the user waits, as the wait dialog
// does: the worker's token is stopped when the user gives up.
class WorkerWait {
 public:
  using Worker = std::function<int(std::stop_token cancel)>;

  virtual ~WorkerWait() = default;
  // Returns once the worker has ended. An empty message means the default text.
  virtual void Run(const std::string& message, Worker worker) = 0;
};
