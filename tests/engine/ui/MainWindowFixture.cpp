#include "MainWindowFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include "AppProfile.h"
#include "EngineFolders.h"
#include "MainWindow.h"
#include "QtTestApplication.h"
#include "StartFolder.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// One start folder and one configuration folder for the whole test program,
// recorded before any test can ask for them.
class StartFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    start = std::make_unique<TempFolder>();
    configuration = std::make_unique<TempFolder>();
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", configuration->Text().c_str(), 1), 0);
    ASSERT_EQ(chdir(start->Text().c_str()), 0);
    RecordStartFolder();
    ASSERT_EQ(fs::path(StartFolder()), start->Path());
    AppProfile::SetFilePath((configuration->Path() / "Quillcourier.ini").string());
  }
  void TearDown() override {
    AppProfile::SetFilePath("");
    start.reset();
    configuration.reset();
  }

  static inline std::unique_ptr<TempFolder> start;
  static inline std::unique_ptr<TempFolder> configuration;
};

testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new StartFolderEnvironment);

}  // namespace

fs::path StartPath() { return StartFolderEnvironment::start->Path(); }

fs::path ProfilePath() {
  return StartFolderEnvironment::configuration->Path() / "Quillcourier.ini";
}

void MainWindowTest::SetUp() {
  for (const auto& entry : fs::directory_iterator(StartPath())) fs::remove_all(entry.path());
  fs::remove(ProfilePath());
  CreateExchangeFolders(StartFolder());
  EnsureSettingsFile();
  SaveSettings(kAliceSettings);
  AddAddress("Bob", kBob);
  window = std::make_unique<CQuillcourierDlg>(network, clock);
}

void MainWindowTest::Run(const std::function<void()>& body, bool fromOpening) {
  SetMainWindow(window.get());
  bool ran = false;
  QTimer::singleShot(0, window.get(), [&] {
    ran = true;
    if (fromOpening || WaitUntil([&] { return PollingStarted(); })) body();
    if (window->HasWindow()) Command(kIdCancel);
  });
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
