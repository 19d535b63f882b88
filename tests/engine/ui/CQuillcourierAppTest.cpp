/*
 * Starts the real application object once in an empty folder and ends it by cancelling the
 * settings dialog. Environment and working directory are set before the object is built, as the
 * application takes its start folder from there. Run blocks until the program ends, so a timer set
 * up beforehand looks for the dialog, notes the state and cancels it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>

#include "CQuillcourierApp.h"
#include "CQuillcourierDlg.h"
#include "FileBytes.h"
#include "FirstInputDlg.h"
#include "MessageBoxRecorder.h"
#include "SjisLiteral.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// One application object per process: the first start in an empty folder,
// left through Cancel of the initial settings dialog.
TEST(CQuillcourierAppTest, FirstStartPreparesTheFolderAsksForSettingsAndCancelEnds) {
  TempFolder start;
  TempFolder configuration;
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", configuration.Text().c_str(), 1), 0);
  ASSERT_EQ(chdir(start.Text().c_str()), 0);

  int argc = 1;
  char name[] = "quillcourier";
  char* argv[] = {name, nullptr};
  CQuillcourierApp app(argc, argv);
  MessageBoxRecorder boxes;

  std::string fileAtDialog;
  bool overMainWindow = false;
  auto* timer = new QTimer(&app);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<FirstInputDlg*>(QApplication::activeModalWidget());
    // The dialog may not be up yet; the timer then tries again 5 ms later.
    if (dialog == nullptr) return;
    timer->stop();
    overMainWindow = dynamic_cast<CQuillcourierDlg*>(dialog->parentWidget()) != nullptr &&
                     dialog->parentWidget()->isVisible();
    // Read before cancelling, so the later comparison shows that Cancel leaves address.xml
    // unchanged.
    fileAtDialog = ReadBytes((start.Path() / "address.xml").string());
    dialog->DispatchCommand(kIdCancel, 0);
  });
  timer->start();

  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(overMainWindow);
  EXPECT_TRUE(fs::is_directory(start.Path() / "Up"));
  EXPECT_TRUE(fs::is_directory(start.Path() / "Down"));
  EXPECT_EQ(fileAtDialog.size(), 167u);
  EXPECT_EQ(ReadBytes((start.Path() / "address.xml").string()), fileAtDialog);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"初期設定を行ってください。"_sjis});
  EXPECT_EQ(app.startFolder, start.Text());
}

}  // namespace
