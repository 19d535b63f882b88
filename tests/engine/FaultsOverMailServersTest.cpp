#include <future>

#include "EngineTexts.h"
#include "MailClient.h"
#include "MailServerParties.h"
#include "ThreadWait.h"

namespace {

using namespace std::chrono_literals;

MailAccount Bob() { return LocalMailAccounts().at(1); }

// The servers stopped for as long as it lives: they run again after the test
// however it ends, since every test after it shares them.
class MailServersOutage {
 public:
  MailServersOutage() : stopped_(RunMailServersScript("stop")) {}
  ~MailServersOutage() {
    if (!started_) {
      EXPECT_TRUE(Start()) << "the mail servers did not start again";
    }
  }
  MailServersOutage(const MailServersOutage&) = delete;
  MailServersOutage& operator=(const MailServersOutage&) = delete;

  bool Stopped() const { return stopped_; }
  bool Start() { return started_ = RunMailServersScript("start"); }

 private:
  bool stopped_;
  bool started_ = false;
};

}  // namespace

class FaultsOverMailServersTest : public MailServerTest {
 protected:
  // A test that failed half way must not leave its mails behind for the next.
  void TearDown() override { CountMailboxMails(Bob(), true); }
  std::future<DownloadOutcome> StartDownload(const std::string& name) {
    alice.engine->SetSelectedFileName(name);
    return std::async(std::launch::async, [this] {
      auto deadline = std::chrono::steady_clock::now() + 240s;
      ThreadWait wait([deadline] { return std::chrono::steady_clock::now() > deadline; });
      return alice.engine->Download(wait);
    });
  }
};

// With the transfer extension, the default: a window of chunks in flight when the servers go.
TEST_F(FaultsOverMailServersTest, ADownloadGoesOnAfterBothServersWereDown) {
  const std::string bytes = RandomBytes(16 * kChunkSize + 11, 19);
  WriteFileBytes(bob.Up("many.bin"), bytes);
  bob.engine->StartPolling();
  std::future<DownloadOutcome> download = StartDownload("many.bin");
  ASSERT_TRUE(WaitFor([&] { return alice.rows.LatestProgress().received >= kChunkSize; }, 60s));
  {
    MailServersOutage outage;
    ASSERT_TRUE(outage.Stopped());
    // Down until an engine has told the user, not for a guessed time.
    ASSERT_TRUE(WaitFor([&] { return !boxes.Texts().empty(); }, 60s));
    ASSERT_TRUE(outage.Start());
  }

  ASSERT_EQ(download.wait_for(240s), std::future_status::ready);
  EXPECT_EQ(download.get(), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down("many.bin")) == bytes);
  // Each side tells each distinct failure once: at most the SMTP and POP3
  // texts and the refused steps, not one box per attempt.
  EXPECT_LE(boxes.Texts().size(), 8u);
  EXPECT_GE(boxes.Texts().size(), 1u);
}

TEST_F(FaultsOverMailServersTest, MailsWithZeroBytesOrAboveTheCapStayAndStopNothing) {
  MailClient raw;
  raw.convertBody = false;
  ASSERT_EQ(raw.SendMail(kMailServerHost, kAlice, kBob, SubjectMarker(ExchangeKind::Chat),
                         std::string("zero \0 byte", 11)),
            SendOutcome::Accepted);
  ASSERT_EQ(raw.SendMail(kMailServerHost, kAlice, kBob, SubjectMarker(ExchangeKind::Chat),
                         std::string(MailClient::kMailSizeLimit + 1024, 'x')),
            SendOutcome::Accepted);
  ASSERT_TRUE(WaitFor([&] { return CountMailboxMails(Bob(), false) == 2; }));

  WriteFileBytes(bob.Up("two.bin"), RandomBytes(kChunkSize + 3, 4));
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  alice.engine->SendChatLine("after the hostile mails");
  std::vector<EventRow> seen;
  auto hasRow = [&](const EventRow& row) {
    for (EventRow& taken : bob.rows.TakeRows()) seen.push_back(std::move(taken));
    return std::find(seen.begin(), seen.end(), row) != seen.end();
  };
  EXPECT_TRUE(WaitFor([&] { return hasRow({kAlice, "after the hostile mails"}); }));
  ThreadWait listWait([deadline = std::chrono::steady_clock::now() + 60s] {
    return std::chrono::steady_clock::now() > deadline;
  });
  EXPECT_EQ(alice.engine->RequestFileList(listWait), FileListOutcome::Received);
  std::future<DownloadOutcome> download = StartDownload("two.bin");
  EXPECT_EQ(download.get(), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("two.bin")), ReadFileBytes(bob.Up("two.bin")));
  EXPECT_EQ(CountMailboxMails(Bob(), false), 2) << "both hostile mails are still there";
  EXPECT_TRUE(boxes.Texts().empty());
}
