/*
 * Checks that failures met by the poll thread and during a download show up as rows in the event
 * list and never as a box that would hold a thread. A presenter that leaves workers' boxes
 * unanswered takes the place of the usual one, so a box raised there would stall the work and be
 * recorded. One test takes the whole network down and up again, the other breaks off fetches in
 * the middle of a download.
 */
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "EngineTexts.h"
#include "ExchangeKind.h"
#include "MainWindowFixture.h"
#include "MessageBoxService.h"
#include "QtTestApplication.h"
#include "RetryRowText.h"
#include "StartFolder.h"

namespace {

// Records every box. One asked for by another thread than the test's stays
// open until Release, as a box that nobody at the desk answers would.
class UnansweredBoxes {
 public:
  // The presenter keeps a pointer to this object, so it has to be removed before the object goes.
  UnansweredBoxes() {
    SetMessageBoxPresenter([this](unsigned, const std::string& text) {
      std::unique_lock lock(mutex_);
      // A box of the test's own thread is answered at once and not recorded: waiting here would
      // block the very thread that has to call Release.
      if (std::this_thread::get_id() == testThread_) return kIdOk;
      fromWorkers_.push_back(text);
      // The wait gives up the mutex, so FromWorkers and Release can still run while a box is open.
      answered_.wait(lock, [this] { return released_; });
      return kIdOk;
    });
  }
  // Waiting workers are let go before the presenter is taken away.
  ~UnansweredBoxes() {
    Release();
    SetMessageBoxPresenter(nullptr);
  }
  UnansweredBoxes(const UnansweredBoxes&) = delete;
  UnansweredBoxes& operator=(const UnansweredBoxes&) = delete;

  // The flag stays set, so any later box is answered without waiting; its text is still recorded.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    answered_.notify_all();
  }
  std::vector<std::string> FromWorkers() const {
    std::lock_guard lock(mutex_);
    return fromWorkers_;
  }

 private:
  // Taken at construction, so the object must be made on the thread that runs the test.
  const std::thread::id testThread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool released_ = false;
  std::vector<std::string> fromWorkers_;
};

class WorkerFailureNoticeTest : public MainWindowTest {
 protected:
  // The outage row of the POP3 server, up to its next try.
  std::vector<EventRow> ReceivingOutageRows() {
    // The empty last field leaves out the next try, so the text works as a prefix whatever time a
    // row names.
    const std::string start = OutageRowText(
        {RetryNotice::Service::Receiving, kAliceSettings.pop, FakeMailNetwork::kDownText, {}});
    std::vector<EventRow> found;
    for (const EventRow& row : ShownRows()) {
      if (row.message.starts_with(start)) found.push_back(row);
    }
    return found;
  }
};

TEST_F(WorkerFailureNoticeTest, AFailedPollWhileIdleIsARowAndTheNextMailsAreStillTaken) {
  // Lives outside Run, so that it covers the window's closing and can be read afterwards.
  UnansweredBoxes unanswered;
  Run([&] {
    network.down = true;
    // Delivered while the network is down, the mail has to wait in the mailbox and be taken after
    // the outage.
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "during the outage");
    // Asked for the file list, the poll thread sends an answer: that fails too.
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Request), "");
    // Several failures have to pass before the count of rows can show that they share one.
    ASSERT_TRUE(WaitUntil([&] { return network.FailedAttempts() >= 4; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return !ReceivingOutageRows().empty(); }));
    std::vector<EventRow> outage = ReceivingOutageRows();
    ASSERT_EQ(outage.size(), 1u) << "one row for the outage";
    EXPECT_EQ(outage[0].address, kAliceSettings.pop);
    EXPECT_NE(outage[0].message.find(Sjis("接続を試み続けています（次は ")), std::string::npos);

    network.down = false;
    const EventRow line{kBob, "during the outage"};
    EXPECT_TRUE(WaitUntil(
        [&] {
          // Kept in a local so that both iterators belong to the same vector.
          std::vector<EventRow> rows = ShownRows();
          return std::ranges::find(rows, line) != rows.end() &&
                 !network.SentWith(ExchangeKind::FileInfo).empty();
        },
        10000));
    EXPECT_TRUE(ReceivingOutageRows().empty());
    const EventRow ended{kAliceSettings.pop, RetriesEndedText(RetryNotice::Service::Receiving)};
    // The outage row has given way to exactly one row that tells of its end.
    EXPECT_EQ(std::ranges::count(ShownRows(), ended), 1);
    // Frees a worker that might be stuck in a box, so the window can close; the box would still be
    // found in the record below.
    unanswered.Release();
  });
  EXPECT_EQ(unanswered.FromWorkers(), std::vector<std::string>{});
}

TEST_F(WorkerFailureNoticeTest, AFailureDuringADownloadHoldsNeitherTheDownloadNorThePoll) {
  UnansweredBoxes unanswered;
  const std::string content = RandomBytes(1000, 3);
  // The peer's answer is delivered from the send itself, so the file's mails arrive only after the
  // download has asked for them.
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.kind != ExchangeKind::FileRequest) return;
    // The mailbox breaks off the next sessions, the download's own among them.
    network.brokenFetches = 4;
    // A chat mail ahead of the file's data shows that the download does not lose mails of other
    // kinds.
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "while downloading");
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), Base64Text(content));
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), "");
  };
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    // Set directly in the engine, as no file list has been received to choose from.
    window->GetEngine().SetSelectedFileName("a.txt");
    dynamic_cast<QPushButton&>(Item(1007)).click();
    // An expectation and not an assertion, so that a stalled download still reaches the Release
    // below.
    EXPECT_TRUE(WaitUntil([&] { return !window->Downloads().Busy(); }, 10000))
        << "the download waits on something";
    EXPECT_EQ(ReadFileBytes(StartFolder() + "/Down/a.txt"), content);
    const EventRow line{kBob, "while downloading"};
    EXPECT_TRUE(WaitUntil([&] {
      std::vector<EventRow> rows = ShownRows();
      return std::ranges::find(rows, line) != rows.end();
    }));
    const EventRow ended{kAliceSettings.pop, RetriesEndedText(RetryNotice::Service::Receiving)};
    // Waited for, because this row may come later than the end of the download.
    EXPECT_TRUE(WaitUntil([&] { return std::ranges::count(ShownRows(), ended) == 1; }))
        << testing::PrintToString(ShownRows());
    unanswered.Release();
  });
  EXPECT_EQ(unanswered.FromWorkers(), std::vector<std::string>{});
}

}  // namespace
