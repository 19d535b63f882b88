#include "EngineParties.h"
#include "NewsTellingTransport.h"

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

// The times at which the rounds' sessions began.
class RoundTimes {
 public:
  RoundTimes(FakeMailNetwork& network, FakeClock& clock, std::uint32_t roundCost) {
    network.onFetch = [this, &clock, roundCost] {
      std::lock_guard lock(mutex_);
      starts_.push_back(clock.TickCount());
      clock.Advance(roundCost);
    };
  }
  std::vector<std::uint32_t> Gaps() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> gaps;
    for (std::size_t i = 1; i < starts_.size(); ++i) gaps.push_back(starts_[i] - starts_[i - 1]);
    return gaps;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> starts_;
};

// One session per round takes the four kinds in the steps' order; the tick
// count wraps during the first round, and the unsigned difference still gives
// the short remainder of the period, not a long sleep.
TEST_F(PollThreadTest, EachRoundIsOneSessionOfTheFourKindsASecondApartAcrossAWrap) {
  FakeClock wrapping(0xFFFFFF00u);
  Party carol(network, wrapping, "carol@quill.test");
  RoundTimes rounds(network, wrapping, 100);
  carol.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return rounds.Gaps().size() >= 3; }));
  carol.engine->Stop();
  EXPECT_TRUE(carol.engine->WaitForPollThread());

  std::vector<std::string> order;
  for (ExchangeKind kind : {ExchangeKind::Chat, ExchangeKind::Request, ExchangeKind::FileInfo,
                            ExchangeKind::FileRequest}) {
    order.push_back(Marker(kind));
  }
  std::vector<std::string> firstRound = FetchedMarkers(network, carol.email, 4);
  EXPECT_EQ(firstRound, order);
  std::vector<std::uint32_t> gaps = rounds.Gaps();
  gaps.resize(3);
  EXPECT_EQ(gaps, std::vector<std::uint32_t>(3, 1000u));
  EXPECT_EQ(FetchedMarkers(network, carol.email, 1000).size(), 4u * network.Sessions());
}

TEST_F(PollThreadTest, ASlowRoundIsFollowedAtOnceByTheNext) {
  RoundTimes rounds(network, clock, 1300);
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return rounds.Gaps().size() >= 3; }));
  std::vector<std::uint32_t> sleeps = clock.Sleeps();
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());
  EXPECT_TRUE(sleeps.empty());
}

// The login delay counts from the end of the round's session, which costs 10 ms here.
TEST_F(PollThreadTest, TheServersLoginDelayAndThePollPeriodSettingLengthenThePeriod) {
  struct Case {
    std::uint32_t loginDelay;
    std::uint32_t pollSeconds;
    std::uint32_t gap;
  } cases[] = {{0, 1, 1000}, {5000, 1, 5010}, {0, 3, 3000}, {2000, 3, 3000}, {0, 60, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    FakeMailNetwork network;
    FakeClock clock;
    network.loginDelay = c.loginDelay;
    Party carol(network, clock, "carol@quill.test");
    MailSettings settings = carol.engine->Settings();
    settings.pollSeconds = c.pollSeconds;
    carol.engine->SetSettings(settings);
    RoundTimes rounds(network, clock, 10);
    carol.engine->StartPolling();
    ASSERT_TRUE(network.WaitUntil([&] { return rounds.Gaps().size() >= 2; }));
    carol.engine->Stop();
    EXPECT_TRUE(carol.engine->WaitForPollThread());
    EXPECT_EQ(rounds.Gaps().at(1), c.gap);
  }
}

// Between rounds the poll thread waits for news where the transport can tell
// of them, for the rest of the period, and does not sleep besides.
TEST_F(PollThreadTest, ATransportThatTellsOfNewsCarriesTheWaitsBetweenRounds) {
  NewsTellingTransport telling(network, clock);
  Party carol(telling, clock, "carol@quill.test");
  RoundTimes rounds(network, clock, 10);
  carol.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return rounds.Gaps().size() >= 3; }));
  carol.engine->Stop();
  EXPECT_TRUE(carol.engine->WaitForPollThread());
  std::vector<std::uint32_t> gaps = rounds.Gaps();
  gaps.resize(3);
  EXPECT_EQ(gaps, std::vector<std::uint32_t>(3, 1000u));
  std::vector<std::uint32_t> waits = telling.Waits();
  waits.resize(3);
  EXPECT_EQ(waits, std::vector<std::uint32_t>(3, 990u));
  // The shutdown wait's pause is the only sleep.
  EXPECT_LE(clock.Sleeps().size(), 1u);
}

// A chat taken or sent starts fast looks for a while, never closer than the
// server's login delay (which counts from the end of each 10 ms session); a
// round without activity keeps the period.
TEST_F(PollThreadTest, ExchangeActivityBringsFastLooksForAWhileThenThePeriodAgain) {
  struct Case {
    const char* name;
    bool chatWaits;  // in the mailbox when polling starts
    bool chatSent;   // before polling starts
    std::uint32_t loginDelay;
    std::uint32_t fastGap;
    std::uint32_t span = FastPolling::kSpan;
  } cases[] = {
      {"chat taken", true, false, 0, FastPolling::kPeriod},
      {"chat sent", false, true, 0, FastPolling::kPeriod},
      {"login delay", true, false, 400, 410},
      {"no activity", false, false, 0, 1000},
      {"shorter span", true, false, 0, FastPolling::kPeriod, 2000},
      {"turned off", true, false, 0, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMailNetwork network;
    FakeClock clock;
    network.loginDelay = c.loginDelay;
    Party carol(network, clock, "carol@quill.test");
    carol.engine->SetPeerAddress(kBob);
    carol.engine->SetFastPollingSpan(c.span);
    if (c.chatWaits) network.Deliver(kBob, carol.email, Marker(ExchangeKind::Chat), "hi");
    if (c.chatSent) {
      ASSERT_EQ(carol.engine->SendChatLine("hello"), SendOutcome::Accepted);
    }
    RoundTimes rounds(network, clock, 10);
    carol.engine->StartPolling();
    ASSERT_TRUE(network.WaitUntil([&] { return rounds.Gaps().size() >= 50; }));
    carol.engine->Stop();
    EXPECT_TRUE(carol.engine->WaitForPollThread());
    // Fast gaps until the span after the activity has passed, then the period.
    const std::vector<std::uint32_t> gaps = rounds.Gaps();
    const auto fastEnd =
        std::ranges::find_if(gaps, [&](std::uint32_t gap) { return gap != c.fastGap; });
    const std::uint32_t fastTime = c.fastGap * static_cast<std::uint32_t>(fastEnd - gaps.begin());
    if (c.fastGap != 1000) {
      EXPECT_GE(fastTime + c.fastGap, c.span);
      EXPECT_LE(fastTime, c.span + c.fastGap);
    }
    EXPECT_EQ(std::vector<std::uint32_t>(gaps.end() - 10, gaps.end()),
              std::vector<std::uint32_t>(10, 1000u));
  }
}

// The connection dialog changes the settings of a running engine: the next
// round already keeps the new period.
TEST_F(PollThreadTest, AChangedPollPeriodTakesEffectWithoutARestart) {
  RoundTimes rounds(network, clock, 10);
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return rounds.Gaps().size() >= 1; }));
  MailSettings settings = alice.engine->Settings();
  settings.pollSeconds = 7;
  alice.engine->SetSettings(settings);
  const std::size_t before = rounds.Gaps().size();
  ASSERT_TRUE(network.WaitUntil([&] { return rounds.Gaps().size() >= before + 2; }));
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());
  std::vector<std::uint32_t> gaps = rounds.Gaps();
  EXPECT_EQ(gaps.front(), 1000u);
  EXPECT_EQ(gaps.back(), 7000u);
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
  EXPECT_EQ(fetches, 4u * network.Sessions()) << "a round runs to its end";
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

// The shutdown wait ends with the pause in which the poll thread finishes.
TEST_F(PollThreadTest, TheShutdownWaitEndsAsThePollThreadFinishes) {
  std::atomic<bool> inFetch = false;
  std::atomic<bool> release = false;
  network.onFetch = [&] {
    inFetch = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // Only the shutdown wait sleeps: the poll thread is held in its first round.
  clock.onSleep = [&](std::uint32_t) {
    release = true;
    EXPECT_TRUE(network.WaitUntil([&] { return alice.engine->PollFinished(); }));
  };
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return inFetch.load(); }));
  alice.engine->Stop();
  const std::uint32_t stoppedAt = clock.TickCount();
  EXPECT_TRUE(alice.engine->WaitForPollThread());
  EXPECT_EQ(clock.TickCount() - stoppedAt, FakeClock::kStopStep);
}
