#include "EngineParties.h"

namespace {

std::vector<std::string> FetchedMarkers(const FakeMailNetwork& network, const std::string& account,
                                        std::size_t count) {
  std::vector<std::string> markers;
  for (const auto& fetch : network.Fetches()) {
    if (fetch.account == account && markers.size() < count) markers.push_back(fetch.marker);
  }
  return markers;
}

}  // namespace

class PollThreadTest : public EngineTest {
 protected:
  std::size_t AliceFetches() const { return FetchedMarkers(network, kAlice, 1000).size(); }
};

// The tick count wraps during the first round; the unsigned difference still
// gives the short remainder of the period, not a long sleep.
TEST_F(PollThreadTest, RoundsFetchInOrderAndSleepTheRestOfTheSecondAcrossAWrap) {
  FakeClock wrapping(0xFFFFFF00u);
  Party carol(network, wrapping, "carol@quill.test");
  network.onFetch = [&] { wrapping.Advance(100); };
  carol.engine->StartPolling();
  ASSERT_TRUE(
      network.WaitUntil([&] { return FetchedMarkers(network, carol.email, 8).size() == 8; }));
  std::vector<std::uint32_t> sleeps = wrapping.Sleeps();
  carol.engine->Stop();
  EXPECT_TRUE(carol.engine->WaitForPollThread());

  std::vector<std::string> order;
  for (int round = 0; round < 2; ++round) {
    for (ExchangeKind kind : {ExchangeKind::Chat, ExchangeKind::Request, ExchangeKind::FileInfo,
                              ExchangeKind::FileRequest}) {
      order.push_back(Marker(kind));
    }
  }
  EXPECT_EQ(FetchedMarkers(network, carol.email, 8), order);
  ASSERT_FALSE(sleeps.empty());
  for (std::uint32_t sleep : sleeps) EXPECT_EQ(sleep, 600u);
}

TEST_F(PollThreadTest, ASlowRoundIsFollowedAtOnceByTheNext) {
  network.onFetch = [&] { clock.Advance(300); };
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return AliceFetches() >= 12; }));
  std::vector<std::uint32_t> sleeps = clock.Sleeps();
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(PollThreadTest, StopEndsThePollThreadAndSetsTheFinishedFlag) {
  EXPECT_TRUE(alice.engine->PollFinished());
  alice.engine->StartPolling();
  EXPECT_FALSE(alice.engine->PollFinished());
  ASSERT_TRUE(network.WaitUntil([&] { return AliceFetches() >= 4; }));
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());
  EXPECT_TRUE(alice.engine->PollFinished());
  std::size_t fetches = AliceFetches();
  EXPECT_EQ(fetches % 4, 0u) << "a round runs to its end";
}

TEST_F(PollThreadTest, ChatAndRequestArrivingTogetherAreHandledInOneRoundChatFirst) {
  network.Deliver(kBob, kAlice, Marker(ExchangeKind::Request), "hello");
  network.Deliver(kBob, kAlice, Marker(ExchangeKind::Chat), "hi");
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return AliceFetches() >= 4; }));
  alice.engine->Stop();
  alice.engine->WaitForPollThread();
  std::vector<EventRow> expected = {{kBob, "hi"},
                                    {kBob, Sjis("ファイル要求リクエストがありました。")}};
  EXPECT_EQ(alice.rows.TakeRows(), expected);
}

TEST_F(PollThreadTest, ShutdownWaitGivesUpAfterThirtyOnePauses) {
  std::atomic<bool> inFetch = false;
  std::atomic<bool> release = false;
  network.onFetch = [&] {
    inFetch = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  alice.engine->StartPolling();
  while (!inFetch) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  alice.engine->Stop();
  EXPECT_FALSE(alice.engine->WaitForPollThread());
  std::vector<std::uint32_t> sleeps = clock.Sleeps();
  EXPECT_EQ(sleeps, std::vector<std::uint32_t>(31, 1000u));
  release = true;
  alice.engine.reset();  // joins the thread while the flags above still exist
}
