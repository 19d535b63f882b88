// Not run by ctest: scripts/screenshots.sh runs it on a real X server (Xvfb)
// to picture the main window during a download and after it for the README. The
// pictures go into the folder QC_SCREENSHOT_FOLDER names.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "CodePage.h"
#include "EngineFolders.h"
#include "MainWindowFixture.h"
#include "MainWindowOverMailServers.h"
#include "QtTestApplication.h"
#include "ResumeRecordFile.h"
#include "StartFolder.h"

namespace {

// Six chunks: long enough to be caught midway.
constexpr std::size_t kFileSize = 32 * 786432;

// Lets the X server show what the windows last painted.
void Settle() {
  WaitUntil([] { return false; }, 500);
}

// What the screen shows inside `area`.
void SaveScreen(const QRect& area, const char* name) {
  const char* folder = std::getenv("QC_SCREENSHOT_FOLDER");
  ASSERT_NE(folder, nullptr) << "QC_SCREENSHOT_FOLDER names no folder for the pictures";
  Settle();
  QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                 area.width(), area.height());
  std::filesystem::path path = std::filesystem::path(folder) / name;
  ASSERT_TRUE(picture.save(QString::fromStdString(path.string()))) << path;
}

// The bytes the download keeps so far, by its resume record.
std::uint64_t KeptBytes() {
  std::optional<ResumeRecord> record =
      ReadResumeRecord(ResumeRecordPath(PlacedWorkFilePath(StartFolder())));
  return record ? record->kept : 0;
}

TEST_F(MainWindowOverMailServersTest, PictureChatAndDownload) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "the pictures need a real X server";
  const std::string name = Sjis("旅行の写真.zip");
  const std::string bytes = RandomBytes(kFileSize, 7);
  WriteFileBytes(bob.Up(name), bytes);
  bob.engine->StartPolling();
  Run([&] {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Two chunks in flight: the local servers would bring a wider window's
    // rest before the picture is taken.
    window->GetEngine().SetTransferWindow(2);
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));

    const std::string hello = Sjis("こんにちは、アリスさん。旅行の写真を置きました。");
    bob.engine->SendChatLine(hello);
    ASSERT_TRUE(WaitUntil([&] { return Shows({kBob, hello}); }, kDeliveryLimit));
    const std::string thanks = Sjis("ありがとう！いま受け取ります。");
    Edit(1001).SetControlText(thanks);
    Click(1002);
    ASSERT_TRUE(Shows({kAlice, thanks}));

    ASSERT_EQ(ChooseFirstListedFile(), (StringArray{name, std::to_string(kFileSize)}));
    Click(1007);
    // The chat goes on while the file comes; pictured past a third of it.
    const std::string during = Sjis("いま受け取っているところです。");
    Edit(1001).SetControlText(during);
    Click(1002);
    ASSERT_TRUE(Shows({kAlice, during}));
    ASSERT_TRUE(WaitUntil([&] { return KeptBytes() >= kFileSize / 3; }, kDeliveryLimit));
    SaveScreen(window->frameGeometry(), "download-progress.png");
    ASSERT_TRUE(window->Downloads().Busy()) << "the download ended before a picture of it";
    ASSERT_TRUE(WaitUntil([&] { return !window->Downloads().Busy(); }, kDeliveryLimit));
    ASSERT_TRUE(ReadFileBytes(StartFolder() + "/Down/" + name) == bytes);

    const std::string arrived = Sjis("届きました。きれいな写真ですね。");
    Edit(1001).SetControlText(arrived);
    Click(1002);
    const std::string glad = Sjis("よかった。また送ります。");
    bob.engine->SendChatLine(glad);
    ASSERT_TRUE(WaitUntil([&] { return Shows({kBob, glad}); }, kDeliveryLimit));
    SaveScreen(window->frameGeometry(), "main-window.png");
  });
  EXPECT_TRUE(boxes.Texts().empty());
}

}  // namespace
