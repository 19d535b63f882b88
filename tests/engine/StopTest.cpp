#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "EngineParties.h"
#include "HangGuard.h"
#include "LinkedStop.h"
#include "MailClientTransport.h"
#include "ScriptedServer.h"

namespace {

constexpr std::uint32_t kHour = 60 * 60 * 1000;

TEST(LinkedStopTest, StopsWhenEitherStopsAlsoOneRequestedBeforeTheLink) {
  struct Case {
    const char* what;
    bool firstBefore, first, second;
    bool stopped;
  } cases[] = {
      {"neither", false, false, false, false},
      {"the first", false, true, false, true},
      {"the second", false, false, true, true},
      {"the first, before the link", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::stop_source first;
    std::stop_source second;
    if (c.firstBefore) first.request_stop();
    const LinkedStop linked(first.get_token(), second.get_token());
    if (c.first) first.request_stop();
    if (c.second) second.request_stop();
    EXPECT_EQ(linked.Token().stop_requested(), c.stopped);
    EXPECT_EQ(first.stop_requested(), c.firstBefore || c.first) << "the link stops neither";
    EXPECT_EQ(second.stop_requested(), c.second) << "the link stops neither";
  }
}

// The real clock's sleep is a wait that a stop ends at once: an hour's sleep
// would hold the guard far beyond its bound otherwise.
TEST(SystemClockTest, AStopEndsASleepAtOnceAndASleepWithoutOneRunsOut) {
  SystemClock clock;
  HangGuard guard("a sleep given a stop", std::chrono::seconds(20));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.Sleep(kHour, stopped.get_token())) << "stopped before it began";
  EXPECT_TRUE(clock.Sleep(1, std::stop_source().get_token()));

  std::stop_source stop;
  bool slept = true;
  std::jthread sleeper([&] { slept = clock.Sleep(kHour, stop.get_token()); });
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(slept);
}

// The poll thread pauses an hour between rounds here; the stop ends the pause.
TEST(EngineStopTest, EndsThePollThreadDuringItsPauseBetweenRounds) {
  FakeMailNetwork network;
  SystemClock clock;
  MessageBoxRecorder boxes;
  Party alice(network, clock, kAlice);
  MailSettings settings = alice.engine->Settings();
  settings.pollSeconds = kHour / 1000;
  alice.engine->SetSettings(settings);
  HangGuard guard("the poll thread in its pause", std::chrono::seconds(20));
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return network.Sessions() >= 1; }));
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());
  EXPECT_EQ(network.Sessions(), 1);
}

// The mail client looks at a flag that a callback on the token sets; a token
// stopped before the call sets it at once, and no dialogue waits for a word
// from a server that says none.
TEST(MailClientTransportStopTest, ATokenStoppedBeforeTheCallEndsTheDialogueAtOnce) {
  MisbehavingPort silent(MisbehavingPort::Kind::kSilent);
  MailClientTransport transport;
  MessageBoxRecorder boxes;
  MailSettings account{kLoopback, kLoopback, kAlice, "alice", "secret"};
  account.smtpPort = account.popPort = silent.Port();
  std::stop_source stop;
  stop.request_stop();
  struct Case {
    const char* what;
    std::function<MailAttempt()> call;
  } cases[] = {
      {"send",
       [&] {
         return transport.SendMail(account, {ExchangeKind::Chat, {}, kBob, {}, "hi"},
                                   stop.get_token());
       }},
      {"fetch",
       [&] {
         MailsByKind mails;
         return transport.FetchMails(account, {ExchangeKind::Chat}, mails, stop.get_token());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HangGuard guard("a dialogue with a stopped token", std::chrono::seconds(10));
    EXPECT_FALSE(c.call().ok);
  }
  EXPECT_TRUE(boxes.Texts().empty()) << "a stop is no failure to show";
}

}  // namespace
