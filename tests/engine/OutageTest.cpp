#include <algorithm>
#include <thread>

#include "EngineParties.h"
#include "EngineTexts.h"
#include "MailClientTransport.h"
#include "OutageReport.h"
#include "ScriptedServer.h"
#include "ThreadWait.h"
#include "TransferHeaders.h"

// Servers that cannot be reached for a while: the engine's threads wait ever
// longer between attempts, tell the user once, and go on where they were.
class OutageTest : public EngineTest {
 protected:
  std::vector<std::uint32_t> FailedFetchTimes() const {
    std::lock_guard lock(timesMutex);
    return failedFetchTimes;
  }
  void RecordFailedFetches() {
    network.onFetch = [this] {
      if (!network.down) return;
      std::lock_guard lock(timesMutex);
      failedFetchTimes.push_back(clock.TickCount());
    };
  }
  // The terminal's line (or box) of the fake server's failure: it names the server.
  static std::string DownAt(RetryNotice::Service service, const std::string& server) {
    return ServerFailureText({service, server, {kMessageBoxOk, FakeMailNetwork::kDownText, true}});
  }
  mutable std::mutex timesMutex;
  std::vector<std::uint32_t> failedFetchTimes;
};

TEST_F(OutageTest, ThePollThreadWaitsLongerAfterEachFailureAndTellsOncePerOutage) {
  RecordFailedFetches();
  network.down = true;
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return FailedFetchTimes().size() >= 9; }));
  network.down = false;
  std::vector<EventRow> rows;
  ASSERT_TRUE(network.WaitUntil([&] {
    for (EventRow& row : alice.rows.TakeRows()) rows.push_back(row);
    return !rows.empty();
  }));
  network.down = true;
  ASSERT_TRUE(network.WaitUntil([&] { return boxes.Texts().size() >= 2; }));
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());

  std::vector<std::uint32_t> times = FailedFetchTimes();
  std::vector<std::uint32_t> pauses;
  for (std::size_t i = 1; i < 9; ++i) pauses.push_back(times[i] - times[i - 1]);
  EXPECT_EQ(pauses,
            (std::vector<std::uint32_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  // One box per outage, naming the server, and a row where the first ended.
  const std::string down = DownAt(RetryNotice::Service::Receiving, alice.engine->Settings().pop);
  EXPECT_EQ(down, Sjis("受信サーバー 127.0.0.1: server down"));
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{down, down}));
  EXPECT_EQ(rows, (std::vector<EventRow>{{alice.engine->Settings().pop, kReconnectedText}}));
  // Each failed round told when the next one comes, until the first got through.
  const std::string pop = alice.engine->Settings().pop;
  std::vector<RetryNotice> notices = alice.rows.Retries();
  auto reached =
      std::ranges::find(notices, RetryNotice{RetryNotice::Service::Receiving, pop, true});
  ASSERT_NE(reached, notices.end());
  std::vector<RetryNotice> expected;
  for (std::size_t i = 0; i < static_cast<std::size_t>(reached - notices.begin()); ++i) {
    std::uint32_t pause = i < 6 ? 1000u << i : 60000;
    expected.push_back({RetryNotice::Service::Receiving, pop, false, pause});
  }
  EXPECT_GE(expected.size(), 9u);
  EXPECT_EQ(std::vector<RetryNotice>(notices.begin(), reached), expected);
}

// A user who corrects the settings during an outage need not wait out a minute.
TEST_F(OutageTest, NewSettingsEndTheLongPauseStartThePausesAgainAndAreToldAnew) {
  RecordFailedFetches();
  MailSettings corrected = alice.engine->Settings();
  corrected.pop = "pop2.quill.test";
  std::atomic<std::uint32_t> changedAt = 0;
  // Half-way through the first pause of a minute, which follows the seventh failure.
  clock.onSleep = [&](std::uint32_t now) {
    std::vector<std::uint32_t> times = FailedFetchTimes();
    if (changedAt != 0 || times.size() != 7 || now - times.back() < 30000) return;
    changedAt = now;
    alice.engine->SetSettings(corrected);
  };
  network.down = true;
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return FailedFetchTimes().size() >= 10; }));
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());

  std::vector<std::uint32_t> times = FailedFetchTimes();
  ASSERT_NE(changedAt, 0u);
  EXPECT_EQ(times[7], changedAt) << "the next try follows the change at once";
  EXPECT_EQ(times[8] - times[7], 1000u);
  EXPECT_EQ(times[9] - times[8], 2000u);
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{DownAt(RetryNotice::Service::Receiving, "127.0.0.1"),
                                      DownAt(RetryNotice::Service::Receiving, corrected.pop)}))
      << "once for the old settings, once for the new";
  std::vector<RetryNotice> notices = alice.rows.Retries();
  ASSERT_GE(notices.size(), 9u);
  EXPECT_EQ(notices[7], (RetryNotice{RetryNotice::Service::Receiving, corrected.pop, false, 1000}));
}

TEST_F(OutageTest, SendsThatFailedBeforeTheServerTookThemAreSentAgain) {
  const std::string bytes = RandomBytes(3 * kChunkSize + 7, 5);
  WriteFileBytes(bob.Up("three.bin"), bytes);
  // One chunk at a time, so that the failures fall on both sides.
  alice.SetExtensions(false);
  bob.SetExtensions(false);
  // Alice's first acknowledgement fails twice, then Bob's second chunk.
  std::atomic<int> sends = 0;
  network.onAccept = [&](const FakeMailNetwork::SentMail& mail) {
    bool exchange = mail.kind == ExchangeKind::FileData || mail.kind == ExchangeKind::FileRecv;
    if (exchange && ++sends <= 2) network.failingSends = 2;
  };
  bob.engine->StartPolling();
  alice.engine->SetSelectedFileName("three.bin");
  ThreadWait wait;
  EXPECT_EQ(alice.engine->Download(wait), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("three.bin")), bytes);
  EXPECT_EQ(network.FailedAttempts(), 4);
  const std::string down = DownAt(RetryNotice::Service::Sending, "127.0.0.1");
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{down, down}))
      << "each side tells of its outage once";
}

// A session that broke before QUIT deleted nothing: what it read comes again.
TEST_F(OutageTest, MailsOfABrokenSessionAreTakenOnceTheyAreFetchedWhole) {
  const std::string bytes = RandomBytes(2 * kChunkSize + 9, 6);
  WriteFileBytes(bob.Up("two.bin"), bytes);
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.kind == ExchangeKind::FileData) network.brokenFetches = 3;
  };
  bob.engine->StartPolling();
  alice.engine->SetSelectedFileName("two.bin");
  ThreadWait wait;
  EXPECT_EQ(alice.engine->Download(wait), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down("two.bin")) == bytes);
  EXPECT_GE(network.FailedAttempts(), 3);
}

// Against a POP3 server that takes the connection and never says a word.
TEST(EngineStop, EndsThePollThreadWhileAServerIsSilent) {
  MisbehavingPort silent(MisbehavingPort::Kind::kSilent);
  MailClientTransport transport;
  SystemClock clock;
  MessageBoxRecorder boxes;
  Party alice(transport, clock, kAlice);
  MailSettings account{kLoopback, kLoopback, kAlice, "alice", "secret"};
  account.smtpPort = account.popPort = silent.Port();
  alice.engine->SetSettings(account);
  alice.engine->StartPolling();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the greeting's wait
  auto start = std::chrono::steady_clock::now();
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(boxes.Texts().empty()) << "a stop is no failure to show";
}

// An owner waiting for the acknowledgements of its window waits out an outage
// as every other loop does: it tells when it tries again, and new settings
// are tried at once.
TEST_F(OutageTest, AnOwnerWaitingForAcknowledgementsTellsOfTheOutageAndTakesNewSettingsAtOnce) {
  RecordFailedFetches();
  WriteFileBytes(bob.Up("one.bin"), "one chunk");
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (IsChunkMail(mail)) network.down = true;
  };
  MailSettings corrected = bob.engine->Settings();
  corrected.pop = "pop2.quill.test";
  std::atomic<std::uint32_t> changedAt = 0;
  // Half-way through the pause after the fourth failure, of 8 s.
  clock.onSleep = [&](std::uint32_t now) {
    std::vector<std::uint32_t> times = FailedFetchTimes();
    if (changedAt != 0 || times.size() != 4 || now - times.back() < 4000) return;
    changedAt = now;
    bob.engine->SetSettings(corrected);
  };
  network.Deliver(kAlice, kBob, Marker(ExchangeKind::FileRequest), "one.bin",
                  OfferHeaders({"o", 8, 0, 0, ""}));
  bob.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return FailedFetchTimes().size() >= 6; }));
  bob.engine->Stop();
  EXPECT_TRUE(bob.engine->WaitForPollThread());

  std::vector<std::uint32_t> times = FailedFetchTimes();
  ASSERT_NE(changedAt, 0u);
  EXPECT_EQ(times[1] - times[0], 1000u);
  EXPECT_EQ(times[3] - times[2], 4000u);
  EXPECT_EQ(times[4], changedAt) << "the next try follows the change at once";
  EXPECT_EQ(times[5] - times[4], 1000u);
  std::vector<RetryNotice> notices = bob.rows.Retries();
  ASSERT_GE(notices.size(), 5u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(notices[i],
              (RetryNotice{RetryNotice::Service::Receiving, "127.0.0.1", false, 1000u << i}));
  }
  EXPECT_EQ(notices[4], (RetryNotice{RetryNotice::Service::Receiving, corrected.pop, false, 1000}));
}

// What a report shows: failures, tries and ends, in order.
class OutageReportTest : public ::testing::Test {
 protected:
  static std::vector<MailFailure> Failures(int from, int to) {
    std::vector<MailFailure> list;
    for (int i = from; i < to; ++i)
      list.push_back({kMessageBoxWarning, "-ERR " + std::to_string(i)});
    return list;
  }
  // The failures shown for one attempt.
  std::vector<MailFailure> Fail(OutageReport::Attempt attempt,
                                const std::vector<MailFailure>& failures) {
    std::vector<MailFailure> shown;
    report.Failed(attempt, failures, [&](const MailFailure& failure) { shown.push_back(failure); });
    return shown;
  }
  std::vector<MailFailure> Fail(const std::vector<MailFailure>& failures) {
    return Fail(report.Begin(), failures);
  }
  bool Succeed(OutageReport::Attempt attempt) {
    bool ended = false;
    report.Succeeded(attempt, [&] { ended = true; });
    return ended;
  }
  bool Succeed() { return Succeed(report.Begin()); }
  bool TellsNextTry() {
    bool told = false;
    report.WhileFailing([&] { told = true; });
    return told;
  }
  OutageReport report;
};

TEST_F(OutageReportTest, EachFailureIsShownOnceAndAServerCannotFillTheMemory) {
  EXPECT_EQ(Fail(Failures(0, 2)), Failures(0, 2));
  EXPECT_TRUE(Fail(Failures(0, 2)).empty());
  const int kept = static_cast<int>(OutageReport::kFailuresKept);
  EXPECT_EQ(Fail(Failures(0, kept + 20)), Failures(2, kept));
  EXPECT_TRUE(Fail(Failures(kept, kept + 40)).empty());
  EXPECT_TRUE(Succeed());
  EXPECT_EQ(Fail(Failures(kept, kept + 1)), Failures(kept, kept + 1));
}

// Two loops on one server, each attempt told when it ends: an attempt tells
// of the state of the server it saw, never of an outage that started or
// ended while it ran.
TEST_F(OutageReportTest, AnAttemptThatOverlapsAChangeOfTheOutageLeavesItAsItIs) {
  EXPECT_FALSE(TellsNextTry());
  const OutageReport::Attempt pollBefore = report.Begin();
  const OutageReport::Attempt download = report.Begin();
  EXPECT_EQ(Fail(download, Failures(0, 1)), Failures(0, 1));
  EXPECT_FALSE(Succeed(pollBefore)) << "begun before the outage started";
  EXPECT_TRUE(TellsNextTry());
  const OutageReport::Attempt downloadAgain = report.Begin();
  const OutageReport::Attempt poll = report.Begin();
  EXPECT_TRUE(Fail(downloadAgain, Failures(0, 1)).empty()) << "told already";
  EXPECT_TRUE(Succeed(poll));
  EXPECT_FALSE(TellsNextTry());
  EXPECT_FALSE(Succeed()) << "the outage ended once";
  EXPECT_TRUE(Fail(downloadAgain, Failures(1, 2)).empty()) << "begun before the outage ended";
  EXPECT_FALSE(TellsNextTry());
  // A later attempt that fails starts the next outage.
  EXPECT_EQ(Fail(Failures(0, 1)), Failures(0, 1));
  EXPECT_TRUE(TellsNextTry());
  EXPECT_TRUE(Succeed());
}
