/*
 * Runs the worker on its own thread while the caller polls, ignoring both the message and the
 * worker's result.
 */
#include "ThreadWait.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "EngineTexts.h"
#include "MessageBoxService.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"

void ThreadWait::Run(const std::string&, Worker worker) {
  std::atomic<bool> finished = false;
  std::jthread thread([&](std::stop_token cancel) {
    if (std::optional<std::string> failure = CatchAtThreadBoundary([&] { worker(cancel); })) {
      PresentMessageBox(kMessageBoxOk, GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
    finished = true;
  });
  while (!finished) {
    // After a stop request `giveUp_` is not asked again, but the loop goes on until the worker has
    // ended.
    if (!thread.get_stop_token().stop_requested() && giveUp_ && giveUp_()) thread.request_stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
