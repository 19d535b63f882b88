/*
 * Checks how files from the desktop get into the Up folder, either dropped on the window or picked
 * through the file dialog call, and how the list of offered files shows them. Each source file is
 * made in a temporary folder outside Up, so a copy can be told from the original. Results are read
 * from the event rows, the message boxes and the files in Up.
 */
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "DesktopServices.h"
#include "FileSelectDlg.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"
#include "StartFolder.h"
#include "TempFolder.h"
#include "TextUtil.h"

namespace {

// Files offered from the desktop: dropped on the window or picked in the file dialog.
class OfferFilesTest : public MainWindowTest {
 protected:
  std::string Up(const std::string& name) { return StartFolder() + "/Up/" + name; }
  std::string Outside(const std::string& name, const std::string& bytes) {
    const std::string path = (desktop.Path() / name).string();
    WriteFileBytes(path, bytes);
    return path;
  }
  void Drop(const std::vector<std::string>& paths) {
    // The events only point to this data and do not own it, so it is freed once both have been
    // handled. The enter event goes first, as in a real drag, where a refused one would not lead
    // to a drop.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& path : paths) urls.push_back(QUrl::fromLocalFile(path.c_str()));
    data->setUrls(urls);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the window takes local files";
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    delete data;
  }
  EventRow Own(const char* utf8Format, const std::string& name) {
    // The format is converted to Shift_JIS before the name is put in; the name goes in unchanged.
    return {kAlice, GetString(Sjis(utf8Format).c_str(), name.c_str())};
  }

  TempFolder desktop;
};

}  // namespace

TEST_F(OfferFilesTest, DroppedFilesAreCopiedIntoUpAndADifferentOneReplacedOnlyWhenAgreed) {
  WriteFileBytes(Up("kept.txt"), "the user's own");
  WriteFileBytes(Up("replaced.txt"), "the old one");
  WriteFileBytes(Up("same.txt"), "same");
  const std::vector<std::string> paths = {Outside("new.txt", "new"), Outside("kept.txt", "other"),
                                          Outside("replaced.txt", "newer"),
                                          Outside("same.txt", "same"), desktop.Text()};
  Run([&] {
    // The answers are used in the order of the questions: kept.txt is refused, replaced.txt
    // agreed. same.txt has equal content and asks nothing, so there are two boxes for five paths,
    // and the refused file gets no row.
    boxes.QueueAnswers({kIdCancel, kIdOk});
    const std::size_t before = ShownRows().size();
    Drop(paths);
    std::vector<EventRow> rows = ShownRows();
    rows.erase(rows.begin(), rows.begin() + static_cast<long>(before));
    const std::string folderName = desktop.Path().filename().string();
    EXPECT_EQ(rows, (std::vector<EventRow>{Own("%sを提供しました。", "new.txt"),
                                           Own("%sを提供しました。", "replaced.txt"),
                                           Own("%sはすでに提供しています。", "same.txt"),
                                           Own("%sを提供できませんでした。", folderName)}));
  });
  EXPECT_EQ(ReadFileBytes(Up("new.txt")), "new");
  EXPECT_EQ(ReadFileBytes(Up("kept.txt")), "the user's own");
  EXPECT_EQ(ReadFileBytes(Up("replaced.txt")), "newer");
  const std::vector<std::string> texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            Sjis("Upに同じ名前の別のファイルがあります。\nkept.txt\n置き換えてもよろしいですか？"));
}

TEST_F(OfferFilesTest, PickedFilesAreOfferedAndTheOfferedListShowsUp) {
  SetPickFilesCall([&](QWidget*) { return std::vector<std::string>{Outside("p.txt", "picked")}; });
  WriteFileBytes(Up("there.bin"), "12345");
  const auto changed =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1766685840}});
  // The file clock may count from another epoch than the system clock, hence the conversion by
  // from_sys above. The dialog must give back the same seconds.
  std::filesystem::last_write_time(Up("there.bin"), changed);
  Run([&] {
    Command(236);
    EXPECT_TRUE(NewestRowIs(Own("%sを提供しました。", "p.txt")));
    std::vector<std::string> shown;
    std::vector<std::int64_t> dates;
    std::string caption;
    WhenModal<FileSelectDlg>([&](FileSelectDlg& dialog) {
      caption = dialog.windowTitle().toStdString();
      shown = dialog.fileList;
      dates = dialog.fileDates;
      dialog.DispatchCommand(kIdCancel, 0);
    });
    Command(237);
    EXPECT_EQ(caption, "提供中のファイル");
    std::vector<std::string> pairs;
    // The list holds name and size in turn. The pairs are sorted because the order of a folder's
    // files is not fixed.
    for (std::size_t i = 0; i + 1 < shown.size(); i += 2)
      pairs.push_back(shown[i] + "=" + shown[i + 1]);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{"p.txt=6", "there.bin=5"}));
    ASSERT_EQ(dates.size() * 2, shown.size());
    const auto there = std::find(shown.begin(), shown.end(), "there.bin") - shown.begin();
    // There is one date for two list entries: a name at index 2 has date 1.
    EXPECT_EQ(dates[static_cast<std::size_t>(there / 2)], 1766685840);
  });
  // The call refers to this test's own folder and must not outlive it.
  SetPickFilesCall({});
  EXPECT_EQ(ReadFileBytes(Up("p.txt")), "picked");
}
