/*
 * Takes one application object through construction, a message box, Run and exit. RecordingApp
 * notes the order in which Run reaches its overrides, and the start folder as it stands right
 * after the base initialisation, which separates what the constructor sets up from what Run adds.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <filesystem>

#include "MessageBoxService.h"
#include "PathUtil.h"
#include "StartFolder.h"
#include "WinAppPlus.h"

namespace {

class RecordingApp : public WinAppPlus {
 public:
  using WinAppPlus::WinAppPlus;
  std::vector<std::string> steps;
  std::string folderSeenAtInit;

 protected:
  bool InitInstance() override {
    steps.push_back("init");
    WinAppPlus::InitInstance();
    folderSeenAtInit = startFolder;
    // The program's own application reports failure, so no loop runs.
    return false;
  }
  // Run is expected to return 3, so the base result must be 0 and Run must pass this value on.
  int ExitInstance() override {
    steps.push_back("exit");
    return WinAppPlus::ExitInstance() + 3;
  }
};

// One application object per process: the whole life cycle in one test.
TEST(WinAppPlusTest, StartsServicesRecordsTheStartFolderAndEndsThroughExit) {
  int argc = 1;
  char name[] = "uiplus_application_tests";
  char* argv[] = {name, nullptr};
  RecordingApp app(argc, argv);

  EXPECT_EQ(QFont::substitute(QString::fromUtf8("ＭＳ 明朝")).toLower(), "ipamincho");
  EXPECT_EQ(QFont::substitute("MS Shell Dlg").toLower(), "ipagothic");
  EXPECT_TRUE(app.startFolder.empty());

  // The Qt presenter is in place from construction on.
  QString seenTitle;
  // The call below blocks until the box is closed, so the click is queued first and fires while
  // the box is open.
  QTimer::singleShot(10, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seenTitle = box->windowTitle();
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(PresentMessageBox(kMessageBoxOk, "hello"), kIdOk);
  EXPECT_EQ(seenTitle, "Quillcourier");

  EXPECT_EQ(app.Run(), 3);
  EXPECT_EQ(app.steps, (std::vector<std::string>{"init", "exit"}));
  EXPECT_EQ(app.folderSeenAtInit, std::filesystem::current_path().string());
  EXPECT_EQ(app.folderSeenAtInit, StartFolder());
  // signal returns the handler it replaces, so this reads the current setting while putting the
  // default back.
  EXPECT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_IGN);
}

}  // namespace
