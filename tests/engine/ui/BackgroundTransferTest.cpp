/*
 * Drives Alice's main window against a fake mail network and checks the transfer list, the saved
 * files and the questions asked on closing. A click on the download button leads to a FileRequest
 * mail, which the send hook notes under a mutex; the test then plays Bob by delivering FileData
 * mails and polls the shown rows until they change. Since nothing is answered by itself, a test
 * holds a download in its running state simply by not calling Answer. Tests wait for the request
 * before they answer it, and those that replace the desktop opener remove it again at the end.
 */
#include <QPushButton>
#include <QTest>

#include "DesktopServices.h"
#include "ExchangeBodies.h"
#include "ExchangeKind.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"
#include "StartFolder.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr int kWaitLimit = 20000;

// Alice asks Bob for files in the background; Bob answers only when the test
// says, each FileRequest noted in the order it was sent.
class BackgroundTransferTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The hook is called for other mails too, so chat lines and acknowledgements are passed over
    // and the counts in the tests mean file requests alone.
    network.onSend = [this](const FakeMailNetwork::SentMail& mail) {
      if (mail.kind != ExchangeKind::FileRequest) return;
      std::lock_guard lock(requestsMutex);
      requested.push_back(RequestedFileName(mail.body));
    };
  }
  // Returns a copy made under the lock, so callers can compare it while the hook goes on adding
  // names.
  std::vector<std::string> Requested() {
    std::lock_guard lock(requestsMutex);
    return requested;
  }
  // The name has to be set before the click, which starts the download of the selected file. The
  // peer must already stand in field 1004.
  void Queue(const std::string& name) {
    window->GetEngine().SetSelectedFileName(name);
    dynamic_cast<QPushButton&>(Item(1007)).click();
  }
  // The first mail carries the whole content, the empty second one marks the end of the file.
  // Without that end mark the download stays running.
  void Answer(const std::string& content) {
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), Base64Text(content));
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), "");
  }
  bool StateIs(std::size_t row, const char* utf8State) {
    return WaitUntil(
        [&] {
          // The row may not be there yet when polling starts, so its existence is checked before
          // column 2, the state, is read. The list holds Shift_JIS text, hence the conversion of
          // the expected state.
          Rows rows = ShownTransfers();
          return rows.size() > row && rows[row][2] == Sjis(utf8State);
        },
        kWaitLimit);
  }
  std::string Down(const std::string& name) { return StartFolder() + "/Down/" + name; }

  std::mutex requestsMutex;
  std::vector<std::string> requested;
};

void DoubleClickRow(ListCtrlPlus& list, int row) {
  // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
  // list itself.
  const QPoint point = list.visualRect(list.model()->index(row, 1)).center();
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

// While Bob has not yet answered, his chat line shows and Alice's goes out.
TEST_F(BackgroundTransferTest, ChatGoesOnDuringADownload) {
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    Queue("a.txt");
    // The noted request proves that the download has begun; only then does the incoming chat line
    // test what it should.
    ASSERT_TRUE(WaitUntil([&] { return Requested().size() == 1; }, kWaitLimit));
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "hello while it runs");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({kBob, "hello while it runs"}); }, kWaitLimit));
    QTest::keyClicks(Edit(1001).Editor(), "and back");
    dynamic_cast<QPushButton&>(Item(1002)).click();
    // No wait is needed here: the chat line has gone out by the time the click returns.
    EXPECT_EQ(network.SentWith(ExchangeKind::Chat).size(), 1u);
    EXPECT_TRUE(window->Downloads().Busy());

    Answer("the file");
    ASSERT_TRUE(StateIs(0, "完了"));
    EXPECT_EQ(ReadFileBytes(Down("a.txt")), "the file");
  });
}

// The second waits until the first has ended; a third cancelled while waiting is never asked for.
TEST_F(BackgroundTransferTest, QueuedDownloadsRunOneAfterAnother) {
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    Queue("a.txt");
    Queue("b.txt");
    Queue("c.txt");
    // Three are queued but just one is requested, so rows 1 and 2 are still waiting when row 2 is
    // cancelled.
    ASSERT_TRUE(WaitUntil([&] { return Requested().size() == 1; }, kWaitLimit));
    EXPECT_TRUE(StateIs(1, "待機中"));
    TransferList().SetItemSelected(2, true);
    dynamic_cast<QPushButton&>(Item(1012)).click();
    EXPECT_TRUE(StateIs(2, "キャンセルしました"));
    EXPECT_EQ(Requested(), std::vector<std::string>{"a.txt"});

    Answer("first");
    ASSERT_TRUE(StateIs(0, "完了"));
    // The end of the first download starts the second without another click. Answering before this
    // request is seen would deliver data nobody has asked for yet.
    ASSERT_TRUE(WaitUntil([&] { return Requested().size() == 2; }, kWaitLimit));
    Answer("second");
    ASSERT_TRUE(StateIs(1, "完了"));
    EXPECT_EQ(Requested(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(ReadFileBytes(Down("a.txt")), "first");
    EXPECT_EQ(ReadFileBytes(Down("b.txt")), "second");
    EXPECT_FALSE(FileExists(Down("c.txt")));
    EXPECT_EQ(ShownTransfers(), (Rows{{kBob, "a.txt", Sjis("完了")},
                                      {kBob, "b.txt", Sjis("完了")},
                                      {kBob, "c.txt", Sjis("キャンセルしました")}}));
  });
}

// The ended rows stay until cleared; clearing leaves what waits or runs.
TEST_F(BackgroundTransferTest, ClearingTheEndedRowsLeavesTheRunningAndTheWaiting) {
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    Queue("a.txt");
    Queue("b.txt");
    Queue("c.txt");
    Queue("d.txt");
    ASSERT_TRUE(WaitUntil([&] { return Requested().size() == 1; }, kWaitLimit));
    TransferList().SetItemSelected(3, true);
    dynamic_cast<QPushButton&>(Item(1012)).click();
    Answer("first");
    ASSERT_TRUE(StateIs(0, "完了"));
    // From here a.txt is done, b.txt runs, c.txt waits and d.txt is cancelled. Clearing removes
    // rows 0 and 3, so 4 - 2 = 2 rows remain and b.txt moves up from row 1 to row 0.
    ASSERT_TRUE(WaitUntil([&] { return Requested().size() == 2; }, kWaitLimit));
    ASSERT_TRUE(StateIs(3, "キャンセルしました"));
    dynamic_cast<QPushButton&>(Item(1013)).click();
    ASSERT_TRUE(WaitUntil([&] { return ShownTransfers().size() == 2; }, kWaitLimit));
    Rows rows = ShownTransfers();
    EXPECT_EQ(rows[0][1], "b.txt");
    EXPECT_EQ(rows[1], (std::vector<std::string>{kBob, "c.txt", Sjis("待機中")}));
    EXPECT_TRUE(window->Downloads().Busy());
  });
}

// Asked first: declined, the download goes on; agreed, the window closes and
// what arrived stays in the .partial file.
TEST_F(BackgroundTransferTest, ClosingDuringADownloadAsksThenCancelsKeepingThePartial) {
  const std::string question = Sjis(
      "ダウンロード中のファイルがあります。\n中止して終了してもよろしいですか？\n受信した分は残りま"
      "す。");
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    Queue("a.txt");
    ASSERT_TRUE(WaitUntil([&] { return Requested().size() == 1; }, kWaitLimit));
    // Only the data mail is delivered, without the empty one that ends a file, so the download is
    // caught halfway with 14 bytes received.
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData),
                    Base64Text("the first part"));
    ASSERT_TRUE(WaitUntil(
        [&] {
          Rows rows = ShownTransfers();
          return rows.size() == 1 && rows[0][2].starts_with(Sjis("受信 14 バイト"));
        },
        kWaitLimit));

    // The recorder answers the box in place of a user, so the answer has to be set before the
    // command that brings up the question.
    boxes.SetAnswer(kIdCancel);
    Command(kIdCancel);
    EXPECT_TRUE(window->HasWindow());
    EXPECT_TRUE(window->Downloads().Busy());
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});

    // Emptying the recorded texts lets the next check show that the second attempt asked exactly
    // once more.
    boxes.Clear();
    boxes.SetAnswer(kIdOk);
    Command(kIdCancel);
    EXPECT_FALSE(window->HasWindow());
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
  });
  EXPECT_FALSE(window->Downloads().Busy());
  for (auto& e : std::filesystem::directory_iterator(StartFolder() + "/Down"))
    std::cerr << e.path() << "\n";
  // The partial file holds the decoded bytes, not the Base64 text of the mail. The plain name is
  // absent because the download never completed.
  EXPECT_EQ(ReadFileBytes(Down("a.txt.partial")), "the first part");
  EXPECT_FALSE(FileExists(Down("a.txt")));
}

// Alice serves Bob: the list names him and the file, with the bytes he has, while
// the serve waits for his acknowledgement, and closing asks first.
TEST_F(BackgroundTransferTest, TheOwnersListShowsWhoDownloadsWhatAndClosingAsks) {
  WriteFileBytes(StartFolder() + "/Up/a.txt", "served");
  // A high limit keeps the serve waiting for Bob while the closing question is tried. The value
  // exceeds the 2147483647 of a signed 32-bit int but fits an unsigned one.
  window->GetEngine().SetAcknowledgementLimit(3'000'000'000u);
  Run([&] {
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileRequest), "a.txt");
    ASSERT_TRUE(WaitUntil(
        [&] {
          // The file "served" has 6 bytes, and Bob has acknowledged none of them yet, which gives
          // 0 / 6 and 0%.
          return ShownTransfers() == Rows{{kBob, "a.txt", Sjis("送信 0 / 6 バイト (0%)")}};
        },
        kWaitLimit));
    boxes.SetAnswer(kIdCancel);
    Command(kIdCancel);
    EXPECT_TRUE(window->HasWindow());
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                                 Sjis("相手がダウンロード中です。\n終了してもよろしいですか？")});

    // Bob's acknowledgement ends the serve. Its row then disappears by itself, unlike a finished
    // download's row, which stays until cleared.
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileRecv), "");
    ASSERT_TRUE(WaitUntil([&] { return ShownTransfers().empty(); }, kWaitLimit));
    boxes.Clear();
    Command(kIdCancel);
    EXPECT_FALSE(window->HasWindow());
    EXPECT_TRUE(boxes.Texts().empty());
  });
}

}  // namespace

// The file a finished row tells of opens with the desktop's handler, also under its numbered name.
TEST_F(BackgroundTransferTest, ADownloadedFileOpensFromItsRowsAndTheMenuOpensDown) {
  std::vector<std::string> opened;
  // The opener refers to the local `opened`, so it must be taken out again before the test
  // returns.
  SetOpenOnDesktopCall([&](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  // The name is taken beforehand, which forces the download to be saved as a.2.txt.
  WriteFileBytes(Down("a.txt"), "an earlier file");
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    Command(238);
    EXPECT_EQ(opened, std::vector<std::string>{StartFolder() + "/Down"});
    opened.clear();
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "a line");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({kBob, "a line"}); }, kWaitLimit));
    // Later lines are added below this one, so the index still points at the chat row after the
    // download's own line has come.
    const int chatRow = EventList().GetItemCount() - 1;

    Queue("a.txt");
    Queue("b.txt");
    ASSERT_TRUE(WaitUntil([&] { return Requested().size() == 1; }, kWaitLimit));
    DoubleClickRow(TransferList(), 1);
    EXPECT_TRUE(opened.empty()) << "a waiting download has no file";
    Answer("the new file");
    ASSERT_TRUE(StateIs(0, "完了（a.2.txt）"));
    const EventRow ended{kBob, Sjis("a.txtのダウンロード終了（同じ名前のファイルがあるため、"
                                    "a.2.txtに保存しました）")};
    // The double click on the last row of the event list depends on this line being the newest.
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs(ended); }, kWaitLimit));

    DoubleClickRow(TransferList(), 0);
    DoubleClickRow(EventList(), EventList().GetItemCount() - 1);
    EXPECT_EQ(opened, (std::vector<std::string>{Down("a.2.txt"), Down("a.2.txt")}));
    DoubleClickRow(EventList(), chatRow);
    EXPECT_EQ(opened.size(), 2u) << "a row of no download opens nothing";
  });
  SetOpenOnDesktopCall({});
  EXPECT_EQ(ReadFileBytes(Down("a.txt")), "an earlier file");
}

// The history keeps where each download landed: after a restart, and after
// another conversation was shown, its row still opens its file and no other row opens one.
TEST_F(BackgroundTransferTest, ADownloadOfAnEarlierRunOpensFromItsRowInTheHistory) {
  std::vector<std::string> opened;
  SetOpenOnDesktopCall([&](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  const std::string carol = "carol@quill.test";
  WriteFileBytes(Down("a.txt"), "an earlier file");
  const EventRow ended{kBob, Sjis("a.txtのダウンロード終了（同じ名前のファイルがあるため、"
                                  "a.2.txtに保存しました）")};
  // Each row of the event list that opens a file when double-clicked, with its file.
  auto opening = [&] {
    std::vector<std::pair<EventRow, std::string>> rows;
    const std::vector<EventRow> shown = ShownRows();
    for (int item = 0; item < EventList().GetItemCount(); ++item) {
      // Emptied before each click, so that a path found afterwards belongs to this row and no
      // other.
      opened.clear();
      DoubleClickRow(EventList(), item);
      for (const std::string& path : opened) rows.push_back({shown[item], path});
    }
    return rows;
  };
  const std::vector<std::pair<EventRow, std::string>> endedOpens = {{ended, Down("a.2.txt")}};
  Run([&] {
    network.Deliver(carol, kAlice, SubjectMarker(ExchangeKind::Chat), "from carol");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({carol, "from carol"}); }, kWaitLimit));
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    QTest::keyClick(Edit(1004).Editor(), Qt::Key_Return);
    Queue("a.txt");
    ASSERT_TRUE(WaitUntil([&] { return Requested().size() == 1; }, kWaitLimit));
    Answer("the new file");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs(ended); }, kWaitLimit));
    // A later line moves the download's row off the end of the list, and the restarted window is
    // recognised by it.
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "a line");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({kBob, "a line"}); }, kWaitLimit));
    EXPECT_EQ(opening(), endedOpens);
    // Replaces the address already in the field, whereas typed keys would be added to it.
    Edit(1004).SetControlText(carol);
    QTest::keyClick(Edit(1004).Editor(), Qt::Key_Return);
    EXPECT_TRUE(opening().empty());
  });
  // Destroyed first, because the assignment below would otherwise build the second window while
  // the old one still exists.
  window.reset();
  window = std::make_unique<CQuillcourierDlg>(notices,
                                              ExchangeParts{.network = &network, .clock = &clock});
  Run([&] {
    // Nobody types an address after the restart: the window comes back to Bob's conversation by
    // itself.
    ASSERT_TRUE(WaitUntil([&] { return window->GetEngine().PeerAddress() == kBob; }, kWaitLimit));
    ASSERT_TRUE(NewestRowIs({kBob, "a line"}));
    EXPECT_EQ(opening(), endedOpens);
    Edit(1004).SetControlText(carol);
    QTest::keyClick(Edit(1004).Editor(), Qt::Key_Return);
    ASSERT_EQ(ShownRows(), (std::vector<EventRow>{{carol, "from carol"}}));
    EXPECT_TRUE(opening().empty());
    Edit(1004).SetControlText(kBob);
    QTest::keyClick(Edit(1004).Editor(), Qt::Key_Return);
    EXPECT_EQ(opening(), endedOpens);
  });
  SetOpenOnDesktopCall({});
}
