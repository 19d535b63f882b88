#include "ThreadWait.h"

#include <chrono>
#include <thread>

void ThreadWait::Run(const std::string&, Worker worker) {
  std::atomic<bool> done = false;
  std::atomic<bool> finished = false;
  std::thread thread([&] {
    worker(done);
    done = true;
    finished = true;
  });
  while (!finished) {
    if (!done && giveUp_ && giveUp_()) done = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  thread.join();
}
