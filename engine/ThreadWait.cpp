#include "ThreadWait.h"

#include <chrono>
#include <thread>

#include "EngineTexts.h"
#include "MessageBoxService.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"

void ThreadWait::Run(const std::string&, Worker worker) {
  std::atomic<bool> done = false;
  std::atomic<bool> finished = false;
  std::thread thread([&] {
    if (std::optional<std::string> failure = CatchAtThreadBoundary([&] { worker(done); })) {
      PresentMessageBox(kMessageBoxOk, GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
    done = true;
    finished = true;
  });
  while (!finished) {
    if (!done && giveUp_ && giveUp_()) done = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  thread.join();
}
