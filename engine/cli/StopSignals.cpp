/*
 * Turns SIGINT and SIGTERM into one flag that callers poll; nothing here clears it once set.
 */
#include "StopSignals.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<bool> stopRequested = false;
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

void OnStopSignal(int) { stopRequested = true; }

}  // namespace

void InstallStopSignals() {
  // The zeroed flags leave out SA_RESTART, so a signal can interrupt a blocking call.
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stopRequested; }
