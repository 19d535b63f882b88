#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Ends the test program with a failure when the scope it guards has not been
// left within `limit`: a GUI thread stuck in a loop runs no Qt timer that
// could fail the test, so a thread of its own has to.
class HangGuard {
 public:
  HangGuard(std::string what, std::chrono::seconds limit);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool done_ = false;
  std::thread watcher_;
};
