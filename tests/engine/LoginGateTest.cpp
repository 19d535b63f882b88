/*
 * Checks on a fake clock that logins to one mailbox keep the delay the server asks for, first at
 * the gate alone and then in a running file transfer. Enter waits for a turn, and Leave hands over
 * the delay that the next Enter has to wait out. The transfer test records session starts through
 * a hook of the fake network and reads the gaps once both poll threads have been waited for. A
 * last test covers a poll round that leaves mails unread.
 */
#include <map>
#include <mutex>
#include <stop_token>

#include "EngineParties.h"
#include "EngineTexts.h"
#include "LinkedStop.h"
#include "LoginGate.h"
#include "ThreadWait.h"

namespace {

TEST(LoginGate, KeepsTheLatestDelayFromTheEndOfTheLoginBefore) {
  FakeClock clock(0xFFFFF000u);  // the tick count wraps on the way
  LoginGate gate(clock);
  const std::stop_token no;  // a token nobody stops
  const std::uint32_t start = clock.TickCount();
  ASSERT_TRUE(gate.Enter(no));
  EXPECT_EQ(clock.TickCount(), start) << "no delay known: no wait";
  clock.Advance(300);  // the session itself
  gate.Leave(5000);
  ASSERT_TRUE(gate.Enter(no));
  // The session ended at 300, and 5000 from there makes 5300. Unsigned subtraction gives the true
  // distance although the counter passed zero in between.
  EXPECT_EQ(clock.TickCount() - start, 5300u);
  clock.Advance(300);
  gate.Leave(std::nullopt);  // no login sent: the delay counts from the login before
  ASSERT_TRUE(gate.Enter(no));
  // The known delay ran from 300 to 5300 and the clock already stands at 5600, so Enter returns
  // without a wait. Had the empty Leave started the delay afresh, this would read 10600.
  EXPECT_EQ(clock.TickCount() - start, 5600u);
  gate.Leave(5000);
  ASSERT_TRUE(gate.Enter(no));
  EXPECT_EQ(clock.TickCount() - start, 10600u);
  gate.Leave(0);  // the server asks no more
  const std::uint32_t free = clock.TickCount();
  ASSERT_TRUE(gate.Enter(no));
  gate.Leave(0);
  EXPECT_EQ(clock.TickCount(), free);
}

// The wait ends at the engine's stop and at the operation's cancel alike.
TEST(LoginGate, AStopOrAGivenUpWaitEndsTheWaitWithoutATurn) {
  for (bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "stop" : "cancel");
    FakeClock clock;
    LoginGate gate(clock);
    std::stop_source stop;
    std::stop_source cancel;
    const LinkedStop either(stop.get_token(), cancel.get_token());
    ASSERT_TRUE(gate.Enter(either.Token()));
    gate.Leave(600'000);
    clock.onSleep = [&](std::uint32_t now) {
      if (now >= 1000) (byStop ? stop : cancel).request_stop();
    };
    // Ten minutes are owed here, so the request made at 1000 is what ends the wait, and the gate
    // has to notice it within 100 ms of fake time.
    EXPECT_FALSE(gate.Enter(either.Token()));
    EXPECT_LE(clock.TickCount(), 1100u);
  }
}

// Session starts per account, on the shared virtual clock.
class SessionTimes {
 public:
  SessionTimes(FakeMailNetwork& network, FakeClock& clock) {
    // The hook holds this object's address, so no session may start once the object is gone.
    // Threads of both engines reach it, hence the lock.
    network.onSession = [this, &clock](const std::string& account) {
      std::lock_guard lock(mutex_);
      starts_[account].push_back(clock.TickCount());
    };
  }
  // The shortest gap between two sessions of the account.
  std::uint32_t ShortestGap(const std::string& account) const {
    std::lock_guard lock(mutex_);
    const std::vector<std::uint32_t>& starts = starts_.at(account);
    // With fewer than two sessions this value comes back unchanged and would pass any lower bound,
    // so the test checks Sessions first.
    std::uint32_t shortest = UINT32_MAX;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      shortest = std::min(shortest, starts[i] - starts[i - 1]);
    }
    return shortest;
  }
  std::size_t Sessions(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = starts_.find(account);
    return found == starts_.end() ? 0 : found->second.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::uint32_t>> starts_;
};

}  // namespace

// The poll threads, the download rounds and the owner's waits for
// acknowledgements all log in to one mailbox per side.
TEST_F(EngineTest, EveryLoginOfBothSidesKeepsTheServersLoginDelay) {
  for (bool extensions : {false, true}) {
    SCOPED_TRACE(extensions ? "with the transfer extension" : "plain");
    FakeMailNetwork network;
    FakeClock clock;
    network.loginDelay = 5000;
    Party asker(network, clock, kAlice);
    Party owner(network, clock, kBob);
    for (Party* party : {&asker, &owner}) {
      party->engine->SetKnownPeers({kAlice, kBob});
      party->engine->SetPeerAddress(party == &asker ? kBob : kAlice);
      party->SetExtensions(extensions);
    }
    const std::string bytes = RandomBytes(2 * kChunkSize + 10, 3);
    WriteFileBytes(owner.Up("three.bin"), bytes);
    SessionTimes sessions(network, clock);
    asker.engine->StartPolling();
    owner.engine->StartPolling();
    asker.engine->SetSelectedFileName("three.bin");
    ThreadWait wait;
    // The download logs in from this thread while the asker's poll thread uses the same mailbox,
    // so the two compete for turns.
    EXPECT_EQ(asker.engine->Download(wait), DownloadOutcome::Complete);
    asker.engine->Stop();
    owner.engine->Stop();
    EXPECT_TRUE(asker.engine->WaitForPollThread());
    EXPECT_TRUE(owner.engine->WaitForPollThread());
    EXPECT_EQ(ReadFileBytes(asker.Down("three.bin")), bytes);
    for (const std::string& account : {kAlice, kBob}) {
      SCOPED_TRACE(account);
      ASSERT_GE(sessions.Sessions(account), 3u);
      EXPECT_GE(sessions.ShortestGap(account), 5000u);
    }
  }
}

TEST_F(EngineTest, AMailLeftAsTooLargeToReadIsToldInOneRowAndTheRoundGoesOn) {
  network.tooLargeLeft = 2;
  network.Deliver(kBob, kAlice, Marker(ExchangeKind::Chat), "still here");
  EXPECT_TRUE(alice.engine->PollRound());
  std::vector<EventRow> rows = alice.rows.TakeRows();
  EXPECT_EQ(std::ranges::count(rows, EventRow{"127.0.0.1", kMailLeftTooLargeText}), 1);
  EXPECT_EQ(std::ranges::count(rows, EventRow{kBob, "still here"}), 1);
  EXPECT_TRUE(alice.engine->PollRound());
  EXPECT_TRUE(alice.rows.TakeRows().empty()) << "told once";
}
