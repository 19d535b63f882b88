/*
 * Builds and runs the main window for tests over the fake network. SetUp prepares the folder,
 * profile, settings and address book before the window is constructed; Run then blocks in the
 * modal loop while timers queued beforehand carry out the test body and the closing. The row
 * readers copy list cells into plain values that tests can compare.
 */
#include "MainWindowFixture.h"

#include "AppProfile.h"
#include "EngineFolders.h"
#include "MainWindow.h"
#include "QtTestApplication.h"
#include "StartFolder.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// The window library's profile lives in the test program's configuration folder.
class ProfileEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { AppProfile::SetFilePath(ProfilePath().string()); }
  void TearDown() override { AppProfile::SetFilePath(""); }
};

// Registered during static initialisation, so the profile path is set before the first test; the
// test framework owns and deletes the environment.
testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ProfileEnvironment);

}  // namespace

fs::path StartPath() { return TestStartFolder(); }

fs::path ProfilePath() { return TestConfigurationFolder() / "Quillcourier.ini"; }

void MainWindowTest::SetUp() {
  EmptyFolder(StartPath());
  fs::remove(ProfilePath());
  CreateExchangeFolders(StartFolder());
  EnsureSettingsFile();
  SaveSettings(kAliceSettings);
  AddAddress("Bob", kBob);
  window = std::make_unique<CQuillcourierDlg>(notices,
                                              ExchangeParts{.network = &network, .clock = &clock});
}

void CloseWhenLate(DlgWait& wait, int limitMilliseconds) {
  // Bound to the dialog, so a wait that has ended and been destroyed in time is not touched.
  QTimer::singleShot(limitMilliseconds, &wait, [&wait] {
    ADD_FAILURE() << "the wait dialog did not end by itself";
    wait.close();
  });
}

void MainWindowTest::CloseWaitsLeftAfter(int limitMilliseconds) {
  // Bound to the window, so that it never reaches into a later test.
  QTimer::singleShot(limitMilliseconds, window.get(), [] {
    if (auto* wait = dynamic_cast<DlgWait*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "the wait dialog did not end by itself";
      wait->close();
    }
  });
}

void MainWindowTest::Run(const std::function<void()>& body, bool fromOpening) {
  SetMainWindow(window.get());
  bool ran = false;
  // Queued before DoModal, which does not return until the window closes; the zero timer fires
  // once its loop runs.
  QTimer::singleShot(0, window.get(), [&] {
    ran = true;
    if (fromOpening || WaitUntil([&] { return PollingStarted(); })) body();
    // The body may have closed the window itself, so the close command goes only to one still
    // open.
    if (window->HasWindow()) Command(kIdCancel);
  });
  // Last resort against a hang: after 30 seconds the window is destroyed without asking its close
  // handler, so that DoModal can return and the test fails.
  QTimer::singleShot(30000, window.get(), [&] {
    if (!window->HasWindow()) return;
    ADD_FAILURE() << "the main window did not close";
    window->DestroyWindow();
  });
  window->DoModal();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(window->HasWindow());
}

std::vector<EventRow> MainWindowTest::ShownRows() {
  std::vector<EventRow> rows;
  ListCtrlPlus& list = EventList();
  for (int item = 0; item < list.GetItemCount(); ++item) {
    rows.push_back({list.GetItemText(item, 0), list.GetItemText(item, 1)});
  }
  return rows;
}

std::vector<std::vector<std::string>> MainWindowTest::ShownTransfers() {
  std::vector<std::vector<std::string>> rows;
  ListCtrlPlus& list = TransferList();
  for (int item = 0; item < list.GetItemCount(); ++item) {
    rows.push_back(
        {list.GetItemText(item, 0), list.GetItemText(item, 1), list.GetItemText(item, 2)});
  }
  return rows;
}
