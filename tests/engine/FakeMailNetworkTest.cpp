#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "EngineParties.h"
#include "ExchangeKind.h"

// The fake network stands in for the real transport: the engine's threads
// use it side by side, and its virtual time must not run on while one side
// handles what the other sent.
namespace {

using namespace std::chrono_literals;

const std::stop_token kNever;  // a token nobody stops

MailSettings AccountOf(const std::string& address) {
  MailSettings account;
  account.email = account.user = address;
  return account;
}

int Take(FakeMailNetwork& network, const std::string& address) {
  MailsByKind mails;
  network.FetchMails(AccountOf(address), {ExchangeKind::Chat}, mails, kNever);
  return static_cast<int>(mails[ExchangeKind::Chat].size());
}

// Waits for `condition`, at most `bound`; whether it held.
bool Within(std::chrono::milliseconds bound, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FakeMailNetworkTest, HooksOfSendsSideBySideAreCalledOneAtATime) {
  FakeMailNetwork network;
  std::atomic<int> inside = 0;
  std::atomic<int> mostInside = 0;
  std::atomic<int> calls = 0;
  network.onSend = [&](const FakeMailNetwork::SentMail&) {
    mostInside = std::max(mostInside.load(), ++inside);
    // Long enough for the other senders to reach the hook, were it open to them.
    Within(200ms, [&] { return inside > 1; });
    --inside;
    ++calls;
  };
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      network.SendMail(AccountOf(kBob), {ExchangeKind::FileData, kBob, kAlice, {}, "x"}, kNever);
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(mostInside, 1);
}

// Alice's thread works on a mail it took while Bob's waits for her: Bob's
// sleep ends when she looks at her mailbox again, not before.
TEST(FakeMailNetworkTest, ASleepWaitsForAThreadOfAnotherAccountThatWorksOnWhatItTook) {
  FakeMailNetwork network;
  FakeClock clock;
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "hi");
  std::atomic<bool> took = false;
  std::atomic<bool> bobWoke = false;
  std::atomic<bool> wokeWhileAliceWorked = true;
  std::thread alice([&] {
    ASSERT_EQ(Take(network, kAlice), 1);
    took = true;
    ASSERT_TRUE(Within(20s, [&] { return clock.Sleeps().size() == 1; }));
    // Long enough for Bob's sleep to end, were it not held.
    wokeWhileAliceWorked = Within(200ms, [&] { return bobWoke.load(); });
    Take(network, kAlice);
  });
  std::thread bob([&] {
    Take(network, kBob);
    ASSERT_TRUE(Within(20s, [&] { return took.load(); }));
    clock.Sleep(100);
    bobWoke = true;
  });
  alice.join();
  bob.join();
  EXPECT_FALSE(wokeWhileAliceWorked);
  EXPECT_TRUE(bobWoke);
  EXPECT_EQ(clock.TickCount(), 100u);
}

}  // namespace
