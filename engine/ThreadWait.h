#pragma once

#include <functional>

#include "WorkerWait.h"

// A wait without a window: the calling thread looks every 10 ms whether the
// worker has ended and asks `giveUp` whether the user abandons the wait.
class ThreadWait : public WorkerWait {
 public:
  explicit ThreadWait(std::function<bool()> giveUp = {}) : giveUp_(std::move(giveUp)) {}

  void Run(const std::string& message, Worker worker) override;

 private:
  std::function<bool()> giveUp_;
};
