/*
 * Checks that window placements, list column widths and plain integers survive a trip through the
 * profile file, and what happens when the stored text is missing, malformed or no longer fits the
 * screen. The window tests save from one widget or dialog and restore into another, so a value can
 * only have travelled through the file. Stored and Store reach the entries directly, to check the
 * written form or to plant values that saving would not produce. Dialog tests do their work in the
 * RunWith body, because the list and the window exist only while the dialog runs.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QScreen>
#include <QWidget>

#include "AppProfile.h"
#include "ButtonPlus.h"
#include "DataExchange.h"
#include "ListCtrlPlus.h"
#include "ListTestDialog.h"
#include "MainWindow.h"
#include "ProfileFixture.h"
#include "QtTestApplication.h"
#include "TestDialog.h"
#include "WndInfo.h"

namespace {

using WindowStateTest = ProfileFixture;

TEST_F(WindowStateTest, PlacementRoundTripsThroughTheProfileFile) {
  QWidget saved;
  saved.setGeometry(-8, 40, 300, 200);
  SaveWndInfo("DlgSelectTo", &saved);

  EXPECT_EQ(Stored("DlgSelectTo/length"), "44");
  EXPECT_EQ(Stored("DlgSelectTo/showCmd"), "1");
  EXPECT_EQ(Stored("DlgSelectTo/rcNormalPosition.left"), "-8");
  // Right and bottom are stored as left plus width and top plus height: -8 + 300 = 292 and 40 +
  // 200 = 240. QRect::right() would give one less.
  EXPECT_EQ(Stored("DlgSelectTo/rcNormalPosition.right"), "292");
  EXPECT_EQ(Stored("DlgSelectTo/rcNormalPosition.bottom"), "240");
  EXPECT_EQ(StoredKeys().size(), 11);

  QWidget restored;
  restored.setGeometry(10, 10, 50, 50);
  RestoreWndInfo("DlgSelectTo", &restored);
  EXPECT_EQ(restored.geometry(), QRect(-8, 40, 300, 200));
}

TEST_F(WindowStateTest, EmptyOrBrokenStoredRectangleLeavesTheWindowAlone) {
  struct Case {
    const char* name;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"zero width", "100", "100"},
      {"right left of left", "100", "50"},
      {"not a number falls back to the current value", "abc", "x"},
      {"out of the 32-bit range", "99999999999", "100"},
  };
  // All cases share one key, so each pass writes all four edges and nothing is left over from the
  // case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store("Key/rcNormalPosition.left", c.left);
    Store("Key/rcNormalPosition.top", "10");
    Store("Key/rcNormalPosition.right", c.right);
    Store("Key/rcNormalPosition.bottom", "200");
    QWidget window;
    window.setGeometry(5, 6, 70, 80);
    RestoreWndInfo("Key", &window);
    if (std::string(c.left) == "abc") {
      // Left and right read as the current 5 and 75; top and bottom apply.
      EXPECT_EQ(window.geometry(), QRect(5, 10, 70, 190));
    } else if (std::string(c.left) == "99999999999") {
      // The left edge does not fit an int and reads as the current 5, while right is a valid 100:
      // the width is 100 - 5 = 95 and the height 200 - 10 = 190.
      EXPECT_EQ(window.geometry(), QRect(5, 10, 95, 190));
    } else {
      // A width of 100 - 100 = 0 or 50 - 100 = -50 rejects the whole rectangle, so the valid top
      // and bottom are not applied either.
      EXPECT_EQ(window.geometry(), QRect(5, 6, 70, 80));
    }
  }
}

// A window never placed opens centred on the free part of the screen, and a
// tall one leaves room above it for its title bar, which must stay reachable.
TEST_F(WindowStateTest, NothingStoredCentresAWindowBelowRoomForItsTitleBar) {
  struct Case {
    const char* name;
    int heightBeyondScreen;
  };
  for (const Case c : {Case{"small", -300}, Case{"as tall as the screen", 0}}) {
    SCOPED_TRACE(c.name);
    QWidget window;
    const QRect available = window.screen()->availableGeometry();
    window.resize(300, available.height() + c.heightBeyondScreen);
    RestoreWndInfo("Key", &window);
    EXPECT_EQ(window.size(), QSize(300, available.height() + c.heightBeyondScreen));
    EXPECT_NEAR(window.geometry().center().x(), available.center().x(), 1);
    // geometry() leaves out the frame, so the title bar lies above this top edge and needs the 32
    // pixels. The small window has about 150 to spare; the one as tall as the screen must be
    // pushed down.
    EXPECT_GE(window.geometry().top(), available.top() + 32);
    // Only the small window can be centred vertically; keeping 32 pixels free above the tall one
    // moves its centre down.
    if (c.heightBeyondScreen < 0) {
      EXPECT_NEAR(window.geometry().center().y(), available.center().y(), 1);
    }
  }
  // A dialog over its parent is left for the parent to place.
  QWidget parent;
  QWidget child(&parent, Qt::Dialog);
  child.resize(100, 100);
  RestoreWndInfo("Key", &child);
  // Qt sets WA_Moved once a widget has been given a position, so a clear flag shows that the
  // restore did not move the child.
  EXPECT_FALSE(child.testAttribute(Qt::WA_Moved));
}

// A stored placement whose title bar no screen shows enough of to grab (a
// screen that is gone, an earlier version's placement at the very top) comes
// back on the screen with its size; one whose title bar can be grabbed stays.
TEST_F(WindowStateTest, AStoredPlacementWithItsTitleBarOffEveryScreenComesBackOnIt) {
  QWidget probe;
  const QRect available = probe.screen()->availableGeometry();
  struct Case {
    const char* name;
    QPoint topLeft;
    bool kept;
  };
  // The title bar sits just above the stored top edge. A top 10 pixels down still shows enough of
  // it to grab, a top at 0 shows none. Sideways 10 pixels are too few: a left edge 290 pixels
  // outside leaves 300 - 290 = 10 columns visible, and the window is brought back.
  const Case cases[] = {
      {"on the screen", available.topLeft() + QPoint(40, 40), true},
      {"a title bar of which 10 px show", available.topLeft() + QPoint(40, 10), true},
      {"the client at the very top", available.topLeft() + QPoint(40, 0), false},
      {"above the screen", available.topLeft() + QPoint(40, -300), false},
      {"right of every screen", QPoint(available.right() + 500, available.top() + 40), false},
      {"left of every screen but for 10 px", QPoint(available.left() - 290, 40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect stored(c.topLeft, QSize(300, 200));
    QWidget placed;
    placed.setGeometry(stored);
    SaveWndInfo("Key", &placed);
    QWidget window;
    // The starting geometry differs from every stored one, so a restore that does nothing fails
    // the size check below.
    window.setGeometry(5, 6, 70, 80);
    RestoreWndInfo("Key", &window);
    EXPECT_EQ(window.size(), stored.size());
    if (c.kept) {
      EXPECT_EQ(window.geometry(), stored);
    } else {
      EXPECT_GE(window.geometry().top(), available.top() + 32);
      EXPECT_TRUE(available.contains(window.geometry())) << "back on the screen";
    }
  }
}

TEST_F(WindowStateTest, DialogWithAKeyRestoresOnShowAndSavesOnDestroy) {
  TestDialog first(130);
  first.wndInfoKey = "DlgSelectTo";
  first.RunWith([](TestDialog& d) {
    // The geometry changes after the dialog is shown and is saved as the dialog is destroyed, so
    // the entries can be read once RunWith returns. Bottom becomes 50 + 400 = 450.
    d.setGeometry(40, 50, 500, 400);
    d.EndDialog(kIdOk);
  });
  EXPECT_EQ(Stored("DlgSelectTo/rcNormalPosition.left"), "40");
  EXPECT_EQ(Stored("DlgSelectTo/rcNormalPosition.bottom"), "450");

  TestDialog second(130);
  second.wndInfoKey = "DlgSelectTo";
  QRect shown;
  second.RunWith([&](TestDialog& d) {
    // The body runs after showing, so the stored geometry must already be in force here.
    shown = d.geometry();
    d.EndDialog(kIdOk);
  });
  EXPECT_EQ(shown, QRect(40, 50, 500, 400));
}

TEST_F(WindowStateTest, EmptyKeyWritesNothing) {
  TestDialog dialog(131);
  EXPECT_EQ(dialog.RunWith([](TestDialog& d) { d.EndDialog(kIdOk); }), kIdOk);
  EXPECT_TRUE(dialog.destroyed);
  EXPECT_TRUE(StoredKeys().isEmpty());
  // The file may be absent or exist with no content; only a file with bytes in it fails.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ProfilePath())) &&
               QFile(QString::fromStdString(ProfilePath())).size() > 0);
}

TEST_F(WindowStateTest, DialogWithoutWindowIsIgnored) {
  // The dialog is constructed but never run, so it has no window whose placement could be saved or
  // restored.
  TestDialog dialog(130);
  SaveWndInfo("DlgSelectTo", &dialog);
  RestoreWndInfo("DlgSelectTo", &dialog);
  SaveWndInfo("DlgSelectTo", nullptr);
  EXPECT_TRUE(StoredKeys().isEmpty());
}

TEST_F(WindowStateTest, ColumnWidthsRoundTripUnderTheListKeyOrAGivenKey) {
  ListTestDialog dialog(130);
  dialog.RunWith([](TestDialog& d) {
    auto& list = List(d);
    list.SetColumnWidth(0, 123);
    list.SetColumnWidth(1, 45);
    list.SaveColumnWidths();
    list.SaveColumnWidths("FileSelectDlg");
    d.EndDialog(kIdOk);
  });
  EXPECT_EQ(Stored("ListCtrl_1010/Col0"), "123");
  EXPECT_EQ(Stored("ListCtrl_1010/Col1"), "45");
  EXPECT_EQ(Stored("FileSelectDlg/Col0"), "123");

  // 65576 does not fit in 16 bits; the restore keeps only the low 16, which gives the width 40
  // expected below.
  Store("ListCtrl_1010/Col1", QString::number(65536 + 40));
  ListTestDialog again(130);
  std::pair<int, int> widths;
  again.RunWith([&](TestDialog& d) {
    auto& list = List(d);
    list.RestoreColumnWidths();
    widths = {list.GetColumnWidth(0), list.GetColumnWidth(1)};
    d.EndDialog(kIdOk);
  });
  EXPECT_EQ(widths, std::make_pair(123, 40));
}

TEST_F(WindowStateTest, ColumnWidthsNeedALiveList) {
  // This list is attached to no control, so both calls must return without touching the profile.
  ListCtrlPlus list;
  list.SaveColumnWidths();
  list.RestoreColumnWidths("FileSelectDlg");
  EXPECT_TRUE(StoredKeys().isEmpty());
}

TEST_F(WindowStateTest, MissingEntriesKeepTheCurrentWidths) {
  ListTestDialog dialog(133);
  int width = 0;
  dialog.RunWith([&](TestDialog& d) {
    auto& list = List(d);
    list.RestoreColumnWidths("FileSelectDlg");
    width = list.GetColumnWidth(0);
    d.EndDialog(kIdOk);
  });
  // Nothing is stored under the key, so column 0 keeps the width of 100 it had before the restore.
  EXPECT_EQ(width, 100);
}

TEST(AppProfileTest, IntegersRoundTripBetweenTwoProfileObjects) {
  TempFolder folder;
  AppProfile::SetFilePath(folder.Text() + "/Quillcourier.ini");
  // The smallest int is written as a subtraction because the literal 2147483648 does not fit an
  // int. The default 7 is not among the values, so a lost write cannot pass unnoticed.
  const int values[] = {0, -1, 2147483647, -2147483647 - 1};
  for (int value : values) {
    WriteProfileInt("Section", "Entry", value);
    EXPECT_EQ(GetProfileInt("Section", "Entry", 7), value);
  }
  EXPECT_EQ(GetProfileInt("Section", "Missing", 7), 7);
  EXPECT_EQ(GetProfileInt("Missing", "Entry", -3), -3);
  AppProfile::SetFilePath("");
}

TEST(AppProfileTest, DefaultFileLivesInTheUsersConfigurationFolder) {
  // The environment belongs to the whole process, so the variable is set only around this one
  // query.
  qputenv("XDG_CONFIG_HOME", "/tmp/qc-config-home");
  EXPECT_EQ(AppProfile::FilePath(), "/tmp/qc-config-home/Quillcourier/Quillcourier.ini");
  qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
