#include <QPushButton>
#include <QTest>
#include <chrono>

#include "DlgWait.h"
#include "EngineFolders.h"
#include "FileSelectDlg.h"
#include "MailServerParties.h"
#include "MainWindow.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"
#include "StartFolder.h"

namespace {

// Mail goes through the real servers; every wait gives up after this.
constexpr int kDeliveryLimit = 60000;

// Closes the wait dialog by hand when its answer has not come in time.
void CloseWhenLate(DlgWait& wait) {
  QTimer::singleShot(kDeliveryLimit, &wait, [&wait] {
    ADD_FAILURE() << "the wait dialog did not end by itself";
    wait.close();
  });
}

// Alice in the program's main window in the test program's start folder; Bob
// a headless copy polling in his own, both over the local mail servers.
class MainWindowOverMailServersTest : public MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    if (HasFatalFailure()) return;
    for (const auto& entry : std::filesystem::directory_iterator(StartPath())) {
      std::filesystem::remove_all(entry.path());
    }
    std::filesystem::remove(ProfilePath());
    CreateExchangeFolders(StartFolder());
    EnsureSettingsFile();
    SaveSettings(aliceAccount);
    AddAddress("Bob", kBob);
    window = std::make_unique<CQuillcourierDlg>(transport, clock, notices);
  }

  // Runs the window modally as the program does, `body` once it is up, and
  // then closes it through its close handler.
  void Run(const std::function<void()>& body) {
    SetMainWindow(window.get());
    QTimer::singleShot(0, window.get(), [&] {
      body();
      auto start = std::chrono::steady_clock::now();
      Command(kIdCancel);
      EXPECT_LT(std::chrono::steady_clock::now() - start,
                std::chrono::milliseconds((Engine::kShutdownPauses + 1) * Engine::kPollPeriod));
      EXPECT_TRUE(window->PollThreadEnded());
      if (window->HasWindow()) window->DestroyWindow();
    });
    window->DoModal();
    SetMainWindow(nullptr);
  }

  EditPlus& Edit(int id) { return *dynamic_cast<EditPlus*>(window->GetDlgItem(id)); }
  void Command(int id) { window->DispatchCommand(id, 0); }
  bool Shows(const EventRow& row) {
    ListCtrlPlus& list = *dynamic_cast<ListCtrlPlus*>(window->GetDlgItem(1000));
    for (int item = 0; item < list.GetItemCount(); ++item) {
      if (EventRow{list.GetItemText(item, 0), list.GetItemText(item, 1)} == row) return true;
    }
    return false;
  }

  RecordedNotices notices;
  std::unique_ptr<CQuillcourierDlg> window;
};

TEST_F(MainWindowOverMailServersTest, ChatFileListAndDownloadReachTheWindow) {
  const std::string name = Sjis("夏の写真・海辺.bin");
  const std::string bytes = RandomBytes(786433, 20);
  WriteFileBytes(bob.Up(name), bytes);
  bob.engine->StartPolling();
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    ASSERT_EQ(window->GetEngine().PeerAddress(), kBob);

    const std::string line = Sjis("こんにちは、アリスさん。資料を置きました。");
    bob.engine->SendChatLine(line);
    ASSERT_TRUE(WaitUntil([&] { return Shows({kBob, line}); }, kDeliveryLimit));

    WhenModal<DlgWait>(CloseWhenLate);
    WhenModal<FileSelectDlg>(
        [&](FileSelectDlg& select) {
          EXPECT_EQ(select.fileList, (StringArray{name, "786433"}));
          // OK ends the dialog only with a row selected.
          if (!select.fileList.empty()) select.findChild<ListCtrlPlus*>()->SetItemSelected(0, true);
          select.DispatchCommand(select.fileList.empty() ? kIdCancel : kIdOk, 0);
        },
        kDeliveryLimit);
    dynamic_cast<QPushButton&>(*window->GetDlgItem(1005)).click();
    ASSERT_EQ(Edit(1006).GetControlText(), name);

    std::string message;
    WhenModal<DlgWait>([&](DlgWait& wait) {
      message = wait.Message();
      CloseWhenLate(wait);
    });
    dynamic_cast<QPushButton&>(*window->GetDlgItem(1007)).click();
    EXPECT_EQ(message, "\n\n" + name + Sjis("をダウンロードしています。"));
    EXPECT_TRUE(ReadFileBytes(StartFolder() + "/Down/" + name) == bytes);
    EXPECT_TRUE(WaitUntil([&] { return Shows({kBob, name + Sjis("のダウンロード終了")}); }));
  });
  EXPECT_FALSE(window->HasWindow());
  EXPECT_TRUE(boxes.Texts().empty());
}

}  // namespace
