/*
 * Resolves host names without letting a slow resolver hold the caller. LookUpWithin runs the
 * lookup on a detached thread and waits in slices for its result, a stop or the deadline; the two
 * sides share only a reference-counted Lookup and the count of running threads.
 */
#include "NameLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// What the helper thread and the waiter share; the last of the two frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::vector<std::string> addresses;
};

std::atomic<int> running{0};

}  // namespace

std::vector<std::string> SystemNameLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(at->ai_addr, at->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
        0) {
      addresses.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  return addresses;
}

LookupEnd LookUpWithin(const NameLookup& lookup, const std::string& host,
                       std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds slice, const std::function<bool()>& stopping,
                       std::vector<std::string>& addresses) {
  // fetch_add returns the count before this call: with 16 running it gives 16, and the place is
  // handed back.
  if (running.fetch_add(1) >= kMaxLookupsAtOnce) {
    --running;
    return LookupEnd::kTimedOut;
  }
  auto shared = std::make_shared<Lookup>();
  try {
    // Everything is captured by value, since the waiter may have returned and its arguments gone
    // while the lookup still runs.
    std::jthread([shared, lookup, host] {
      std::vector<std::string> found = lookup(host);
      {
        std::lock_guard lock(shared->mutex);
        shared->addresses = std::move(found);
        shared->finished = true;
      }
      shared->done.notify_all();
      --running;
    }).detach();  // getaddrinfo cannot be cut short: a lookup given up ends on its own
  } catch (const std::system_error&) {
    --running;
    return LookupEnd::kTimedOut;
  }
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // Looked at before the stop and the deadline, so a result that is already there is not thrown
    // away.
    if (shared->finished) {
      addresses = std::move(shared->addresses);
      return LookupEnd::kDone;
    }
    if (stopping()) return LookupEnd::kStopped;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return LookupEnd::kTimedOut;
    // Releases the mutex while waiting, so the helper can store its result; an early wake-up
    // merely repeats the checks.
    shared->done.wait_for(lock,
                          std::min<std::chrono::steady_clock::duration>(deadline - now, slice));
  }
}
