/*
 * Ticks come from the steady clock, so setting the system's date does not disturb the engine's
 * waits.
 */
#include "EngineClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

std::uint32_t SystemClock::TickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Keeps the low 32 bits: the count wraps after about 49.7 days.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SystemClock::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool SystemClock::Sleep(std::uint32_t milliseconds, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  // The predicate stays false, so a spurious wakeup cannot end the pause.
  stopped.wait_for(lock, stop, std::chrono::milliseconds(milliseconds), [] { return false; });
  return !stop.stop_requested();
}
