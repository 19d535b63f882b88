#include "WorkingThreads.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadState {
  std::string account;
  bool working = false;
  Clock::time_point since;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::thread::id, ThreadState> threads;
};

// Never destroyed: threads still running at exit leave it through their own end.
Registry& TheRegistry() {
  static Registry& registry = *new Registry;
  return registry;
}

// The test's own thread drives its steps one after another and may keep mails
// it took while it waits for the engines: it never holds the clock back.
const std::thread::id kTestThread = std::this_thread::get_id();

// Takes the thread out of the registry when it ends.
struct Membership {
  bool member = false;
  ~Membership() {
    if (!member) return;
    Registry& registry = TheRegistry();
    {
      std::lock_guard lock(registry.mutex);
      registry.threads.erase(std::this_thread::get_id());
    }
    registry.changed.notify_all();
  }
};
thread_local Membership membership;

// Sets the calling thread's account and, when given, whether it works.
void Note(const std::string& account, std::optional<bool> working) {
  if (std::this_thread::get_id() == kTestThread) return;
  Registry& registry = TheRegistry();
  {
    std::lock_guard lock(registry.mutex);
    ThreadState& state = registry.threads[std::this_thread::get_id()];
    membership.member = true;
    state.account = account;
    if (working) {
      state.working = *working;
      state.since = Clock::now();
    }
  }
  registry.changed.notify_all();
}

}  // namespace

void WorkingThreads::Sends(const std::string& account) { Note(account, std::nullopt); }

void WorkingThreads::Fetches(const std::string& account) { Note(account, false); }

void WorkingThreads::Took(const std::string& account) { Note(account, true); }

void WorkingThreads::AwaitOtherAccounts() {
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mutex);
  std::string own;
  if (auto found = registry.threads.find(std::this_thread::get_id());
      found != registry.threads.end()) {
    found->second.working = false;
    own = found->second.account;
  }
  auto othersWork = [&] {
    const Clock::time_point now = Clock::now();
    for (const auto& [id, state] : registry.threads) {
      if (state.working && state.account != own && now - state.since < kParked) return true;
    }
    return false;
  };
  // After kParked every thread that worked when the wait began counts as parked.
  registry.changed.wait_for(lock, kParked, [&] { return !othersWork(); });
}
