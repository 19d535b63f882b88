/*
 * Tests DownloadQueue with a runner whose downloads block until the test releases them by name or
 * the queue cancels them. The runner works behind the queue's WorkerWait, while the test's thread
 * steers it through ScriptedDownloads, whose mutex guards the record of starts and releases. A
 * test first waits for a number of starts, which fixes what is running and what still waits, and
 * only then cancels, releases or looks at the states. The waits for starts and states are bounded
 * at ten seconds, so a queue that stalls there fails the test and does not hang it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "DownloadQueue.h"
#include "FakeMailNetwork.h"

namespace {

using State = QueuedDownload::State;

// Downloads that end when the test says, or when they are told to give up.
class ScriptedDownloads {
 public:
  DownloadQueue::Runner Runner() {
    return [this](const std::string&, const std::string& name, WorkerWait& wait) {
      DownloadOutcome outcome = DownloadOutcome::Abandoned;
      wait.Run({}, [&](std::stop_token cancel) {
        std::unique_lock lock(mutex_);
        started_.push_back(name);
        ++running_;
        maxRunning_ = std::max(maxRunning_, running_);
        changed_.notify_all();
        // Wakes on a release or on a stop request. Releases stay in the map, so one given before
        // the download starts lets it pass at once.
        changed_.wait(lock, cancel, [&] { return released_.count(name) != 0; });
        --running_;
        // Thrown after the count went down, so a broken download does not look as if it were still
        // running.
        if (name == "throws") throw std::runtime_error("broken");
        // Without a stop the wait can only have ended by a release, so the entry exists. With a
        // stop the outcome stays Abandoned, even if a release came too.
        if (!cancel.stop_requested()) outcome = released_[name];
        return 0;
      });
      return outcome;
    };
  }
  void Release(const std::string& name, DownloadOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      released_[name] = outcome;
    }
    // Notified after the lock is given up, so a woken thread does not run straight into the held
    // mutex. Starts and releases share this condition, hence notify_all.
    changed_.notify_all();
  }
  // Bounded: false when fewer than `count` have started within ten seconds.
  bool WaitForStarts(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return started_.size() >= count; });
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int MaxRunning() {
    std::lock_guard lock(mutex_);
    return maxRunning_;
  }

 private:
  std::mutex mutex_;
  // The _any variant, because only it has a wait that takes a stop token.
  std::condition_variable_any changed_;
  std::vector<std::string> started_;
  std::map<std::string, DownloadOutcome> released_;
  int running_ = 0;
  int maxRunning_ = 0;
};

std::vector<State> States(const DownloadQueue& queue) {
  std::vector<State> states;
  for (const QueuedDownload& item : queue.Items()) states.push_back(item.state);
  return states;
}

bool WaitForStates(const DownloadQueue& queue, const std::vector<State>& states) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls snapshots, so a state that lasts less than a millisecond can be missed; wait only for
  // states that stay until the test acts.
  while (States(queue) != states) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The member order matters: the queue holds callbacks into downloads, clock and changes, so it is
// declared last and is destroyed before them.
class DownloadQueueTest : public ::testing::Test {
 protected:
  ScriptedDownloads downloads;
  FakeClock clock{5000};
  std::atomic<int> changes = 0;
  DownloadQueue queue{downloads.Runner(), clock, [this] { ++changes; }};
};

TEST_F(DownloadQueueTest, RunsOneAfterAnotherInTheOrderAsked) {
  queue.Add("bob", "a");
  queue.Add("bob", "b");
  ASSERT_TRUE(downloads.WaitForStarts(1));
  // "a" is held until its release, so "b" cannot have left the waiting state here.
  EXPECT_EQ(States(queue), (std::vector<State>{State::Running, State::Waiting}));
  EXPECT_TRUE(queue.Holds("bob", "b"));
  EXPECT_FALSE(queue.Holds("carol", "b"));
  downloads.Release("a", DownloadOutcome::Complete);
  ASSERT_TRUE(downloads.WaitForStarts(2));
  downloads.Release("b", DownloadOutcome::Failed);
  ASSERT_TRUE(WaitForStates(queue, {State::Complete, State::Failed}));
  EXPECT_EQ(downloads.Started(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(downloads.MaxRunning(), 1);
  EXPECT_FALSE(queue.Busy());
  EXPECT_FALSE(queue.Holds("bob", "a"));
  EXPECT_GT(changes, 0);
}

// A waiting one never runs; the running one sees its cancel and ends as cancelled.
TEST_F(DownloadQueueTest, ACancelEndsTheRunningOneAndDropsAWaitingOne) {
  const std::uint64_t first = queue.Add("bob", "a");
  const std::uint64_t second = queue.Add("bob", "b");
  queue.Add("bob", "c");
  ASSERT_TRUE(downloads.WaitForStarts(1));
  // The waiting one goes first. Were "a" cancelled before it, "b" could start in between and show
  // up among the starts.
  queue.Cancel(second);
  queue.Cancel(first);
  ASSERT_TRUE(downloads.WaitForStarts(2));
  EXPECT_EQ(States(queue),
            (std::vector<State>{State::Cancelled, State::Cancelled, State::Running}));
  EXPECT_EQ(downloads.Started(), (std::vector<std::string>{"a", "c"}));
  downloads.Release("c", DownloadOutcome::Complete);
  EXPECT_TRUE(WaitForStates(queue, {State::Cancelled, State::Cancelled, State::Complete}));
}

TEST_F(DownloadQueueTest, ClearingDropsTheEndedWhateverTheirOutcomeAndKeepsTheOthers) {
  queue.Add("bob", "complete");
  queue.Add("bob", "failed");
  const std::uint64_t cancelled = queue.Add("bob", "cancelled");
  queue.Add("bob", "running");
  queue.Add("bob", "waiting");
  // "complete" is not released yet and blocks the queue, so this one is certain to be still
  // waiting when its cancel comes.
  queue.Cancel(cancelled);
  downloads.Release("complete", DownloadOutcome::Complete);
  downloads.Release("failed", DownloadOutcome::Failed);
  // The three starts are "complete", "failed" and "running". The third also shows that the first
  // two have ended, as one runs at a time.
  ASSERT_TRUE(downloads.WaitForStarts(3));
  const int before = changes;
  queue.ClearEnded();
  EXPECT_GT(changes, before);
  std::vector<std::string> left;
  for (const QueuedDownload& item : queue.Items()) left.push_back(item.name);
  EXPECT_EQ(left, (std::vector<std::string>{"running", "waiting"}));
  EXPECT_EQ(States(queue), (std::vector<State>{State::Running, State::Waiting}));
  downloads.Release("running", DownloadOutcome::Complete);
  downloads.Release("waiting", DownloadOutcome::Complete);
  EXPECT_TRUE(WaitForStates(queue, {State::Complete, State::Complete}));
  queue.ClearEnded();
  EXPECT_TRUE(queue.Items().empty());
}

TEST_F(DownloadQueueTest, ProgressGoesToTheRunningOneCountedFromItsFirst) {
  // Nothing is queued yet, so this progress belongs to no download. The 300 expected below shows
  // that it was not kept as a start.
  queue.ShowProgress({.received = 1, .expected = 2});
  queue.Add("bob", "a");
  queue.Add("bob", "b");
  ASSERT_TRUE(downloads.WaitForStarts(1));
  clock.Advance(700);
  // Resumed: the first progress gives the bytes kept before this run.
  queue.ShowProgress({.received = 300, .expected = 1000});
  clock.Advance(100);
  queue.ShowProgress({.received = 600, .expected = 1000});
  const std::vector<QueuedDownload> items = queue.Items();
  EXPECT_TRUE(items[0].progressSeen);
  EXPECT_EQ(items[0].progress.received, 600u);
  EXPECT_EQ(items[0].receivedAtStart, 300u);
  // The clock begins at 5000 and stood at 5700 at the first progress; the second one, at 5800,
  // leaves both the tick and the 300 bytes as they were.
  EXPECT_EQ(items[0].startTick, 5700u);
  EXPECT_FALSE(items[1].progressSeen);
  downloads.Release("a", DownloadOutcome::Complete);
  downloads.Release("b", DownloadOutcome::Complete);
}

TEST_F(DownloadQueueTest, ARunnerThatThrowsFailsOnlyItsOwnDownload) {
  queue.Add("bob", "throws");
  queue.Add("bob", "b");
  // The runner waits for a release before it throws, so "throws" needs one too; its Complete is
  // never handed back.
  downloads.Release("throws", DownloadOutcome::Complete);
  downloads.Release("b", DownloadOutcome::Complete);
  EXPECT_TRUE(WaitForStates(queue, {State::Failed, State::Complete}));
}

// Going away, the queue gives up what it holds and waits for the running one.
TEST(DownloadQueueEndTest, TheDestructorCancelsAndWaitsForTheRunningOne) {
  ScriptedDownloads downloads;
  FakeClock clock;
  {
    // The queue lives in an inner block so that its destructor runs before the check. "a" is never
    // released, so only the cancel can let that destructor finish.
    DownloadQueue queue(downloads.Runner(), clock, [] {});
    queue.Add("bob", "a");
    queue.Add("bob", "b");
    ASSERT_TRUE(downloads.WaitForStarts(1));
  }
  // "b" was still waiting and must not start when the cancelled "a" makes room.
  EXPECT_EQ(downloads.Started(), std::vector<std::string>{"a"});
}

}  // namespace
