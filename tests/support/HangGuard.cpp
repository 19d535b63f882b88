/*
 * Runs a watcher thread that ends the process unless the destructor sets done_ in time.
 */
#include "HangGuard.h"

#include <cstdio>
#include <cstdlib>

// The thread uses the mutex, condition and flag at once, so watcher_ must stay declared after
// them.
HangGuard::HangGuard(std::string what, std::chrono::seconds limit)
    : watcher_([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        if (left_.wait_for(lock, limit, [this] { return done_; })) return;
        std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers, which could block on the stuck thread.
        std::_Exit(EXIT_FAILURE);
      }) {}

HangGuard::~HangGuard() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  left_.notify_all();
  watcher_.join();
}
