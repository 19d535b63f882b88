/*
 * Exercises the list control, mostly inside a live modal dialog whose initialisation inserts two
 * 100-pixel columns and appends the given rows with "10" in column 1. Each dialog test hands its
 * body to RunWith, which calls it from the modal loop, and the body closes the dialog with
 * EndDialog. Mouse, cursor and tooltip checks work on points in the list's viewport. A failed
 * ASSERT leaves the body before EndDialog, and the run then lasts until TestDialog's time limit.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>

#include "KeyboardFocus.h"
#include "LibraryMessages.h"
#include "ListCtrlPlus.h"
#include "ListTestDialog.h"
#include "ListTooltip.h"
#include "QtTestApplication.h"
#include "TestDialog.h"

namespace {

const std::vector<std::string> kRows = {"a.txt", "b.txt", "c.txt"};

// Only the height comes from the row, as the centre of its first cell; x is the caller's, so the
// point may lie beyond the last column. The result is in viewport coordinates.
QPoint RowPoint(ListCtrlPlus& list, int row, int x) {
  return QPoint(x, list.visualRect(list.model()->index(row, 0)).center().y());
}

// Tab once moved the selection from cell to cell inside the list.
TEST(ListCtrlPlusTest, TabLeavesTheListForTheNextControlAndKeepsTheSelection) {
  ListTestDialog dialog(133, kRows);
  dialog.RunWith([&](TestDialog& d) {
    auto& list = List(d);
    list.SetItemSelected(0, true);
    list.setFocus();
    // Qt reports no focus widget until the dialog's window is active, so the Tab presses have to
    // wait for the focus to arrive.
    ASSERT_TRUE(WaitUntil([] { return FocusedControlId() == 1010; }));
    // Controls 1 and 2 follow the list, and the third press wraps round to it. A move between
    // cells would show up as 1010 after the first press.
    EXPECT_EQ(TabVisits(3), (std::vector<int>{1, 2, 1010}));
    EXPECT_EQ(list.GetSelectedIndex(), 0);
    EXPECT_FALSE(list.IsItemSelected(1));
    d.EndDialog(kIdCancel);
  });
}

TEST(ListCtrlPlusTest, AColumnIsNeverInsertedNarrowerThanItsHeading) {
  ListTestDialog dialog(133);
  dialog.RunWith([&](TestDialog& d) {
    auto& list = List(d);
    const std::string heading = "a heading far wider than ten pixels";
    int column = list.InsertColumn(0, heading, 10);
    // The requested 10 pixels are raised to the heading's width plus some margin, hence strictly
    // more than the bare text. The "x" below fits into 90, so that request is kept as it is.
    EXPECT_GT(list.GetColumnWidth(column),
              list.fontMetrics().horizontalAdvance(QString::fromStdString(heading)));
    EXPECT_EQ(list.GetColumnWidth(list.InsertColumn(1, "x", 90)), 90);
    d.EndDialog(kIdCancel);
  });
}

TEST(ListCtrlPlusTest, LineBreaksAreShownAndACutTextShowsWholeInATooltip) {
  ListTestDialog dialog(133, kRows);
  dialog.RunWith([&](TestDialog& d) {
    auto& list = List(d);
    const std::string twoLines = "first\r\nsecond";
    // 200 letters cannot fit into a 100-pixel column, so this cell is sure to be cut.
    const std::string longText(200, 'x');
    list.SetItemText(0, 1, twoLines);
    list.SetItemText(1, 1, longText);

    // The text keeps its CR LF; its row holds both lines.
    EXPECT_EQ(list.GetItemText(0, 1), twoLines);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(list.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // Asking the delegate gives the display form, in which CR LF turns into the single character
    // at which Qt breaks a line.
    QString shown = delegate->displayText(QString::fromStdString(twoLines), QLocale());
    EXPECT_EQ(shown, QString("first") + QChar::LineSeparator + "second");
    // Row 2 holds one line of text and serves as the measure; row 0 must be taller by at least one
    // line spacing.
    EXPECT_GE(list.rowHeight(0), list.rowHeight(2) + list.fontMetrics().lineSpacing());

    EXPECT_EQ(TooltipOver(list, 1, 1), QString::fromStdString(longText));
    EXPECT_EQ(TooltipOver(list, 0, 1), QString()) << "both lines are in view";
    // Row 2 still has the short "10" from initialisation, which fits its column.
    EXPECT_EQ(TooltipOver(list, 2, 1), QString());
    // Narrowed until the two lines no longer fit, the whole text comes up.
    list.SetColumnWidth(1, list.fontMetrics().horizontalAdvance("fi"));
    EXPECT_EQ(TooltipOver(list, 0, 1), QString("first\nsecond"));
    // Keeps the last tooltip from staying on screen after the dialog has closed.
    HideTooltipNow();
    d.EndDialog(kIdCancel);
  });
}

TEST(ListCtrlPlusTest, CellAtCursorCountsColumnsFromTheLeftEdge) {
  struct Case {
    const char* name;
    std::function<QPoint(ListCtrlPlus&)> point;  // in viewport coordinates
    // Expected both as the return value and in the first out parameter; -1 when the point is on no
    // row. The column is judged apart from it: below the last row the item is -1 but the column
    // still 0.
    int item;
    int column;
  };
  const Case cases[] = {
      {"first cell", [](ListCtrlPlus& l) { return RowPoint(l, 0, 5); }, 0, 0},
      {"second column of the last row", [](ListCtrlPlus& l) { return RowPoint(l, 2, 150); }, 2, 1},
      {"right of the last column", [](ListCtrlPlus& l) { return RowPoint(l, 1, 230); }, -1, -1},
      {"below the last row in column 0",
       [](ListCtrlPlus& l) {
         QRect last = l.visualRect(l.model()->index(2, 0));
         return QPoint(5, last.bottom() + 20);
       },
       -1, 0},
  };
  ListTestDialog dialog(133, kRows);
  dialog.RunWith([&](TestDialog& d) {
    auto& list = List(d);
    d.resize(d.width() + 200, d.height());
    // The two columns end at x = 200, so in a list 400 wide the point at x = 230 is inside the
    // viewport yet right of both. The dialog is widened first to make room for it.
    list.setGeometry(list.x(), list.y(), 400, list.height());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      QCursor::setPos(list.viewport()->mapToGlobal(c.point(list)));
      // 99 is neither a valid index here nor -1, so an out parameter left unwritten is noticed.
      int item = 99, column = 99;
      EXPECT_EQ(list.GetCellAtCursor(item, column), c.item);
      EXPECT_EQ(item, c.item);
      EXPECT_EQ(column, c.column);
    }
    // Horizontal scrolling does not change which column a point names.
    list.setGeometry(list.x(), list.y(), 120, list.height());
    // 200 pixels of columns in a list 120 wide leave something to scroll. The point at x = 50 is
    // counted from the viewport's left edge without the scroll offset, so it stays within the
    // first 100 pixels, column 0.
    list.horizontalScrollBar()->setValue(list.horizontalScrollBar()->maximum());
    QCursor::setPos(list.viewport()->mapToGlobal(RowPoint(list, 0, 50)));
    int item = 0, column = 0;
    list.GetCellAtCursor(item, column);
    EXPECT_EQ(column, 0);
    d.EndDialog(kIdCancel);
  });
}

TEST(ListCtrlPlusTest, SelectedIndexIsTheLowestSelectedRow) {
  ListTestDialog dialog(133, kRows);
  dialog.RunWith([](TestDialog& d) {
    auto& list = List(d);
    EXPECT_EQ(list.GetSelectedIndex(), -1);
    // The higher row is selected first, which shows that the result follows row order and not the
    // order of selection.
    list.SetItemSelected(2, true);
    list.SetItemSelected(1, true);
    EXPECT_EQ(list.GetSelectedIndex(), 1);
    EXPECT_EQ(list.GetColumnCount(), 2);
    EXPECT_EQ(list.GetItemText(1, 0), "b.txt");
    d.EndDialog(kIdCancel);
  });
}

TEST(ListCtrlPlusTest, AttachingLeavesFullRowSelectionOnly) {
  ListTestDialog dialog(133, kRows);
  dialog.RunWith([](TestDialog& d) {
    auto& list = List(d);
    EXPECT_EQ(list.GetExtendedStyle(), kListExtendedFullRowSelect);
    EXPECT_EQ(list.header.GetSafeHeader(), list.horizontalHeader());
    // Adding the flag to the current style keeps full-row selection on; setting grid lines alone
    // would drop it.
    list.SetExtendedStyle(list.GetExtendedStyle() | kListExtendedGridLines);
    EXPECT_TRUE(list.showGrid());
    d.EndDialog(kIdCancel);
  });
  // The list lost its window with the dialog; the header handle stays harmless.
  EXPECT_FALSE(dialog.list.HasWindow());
}

TEST(ListCtrlPlusTest, ClicksBecomeLibraryMessagesAndDoubleClicksStayNotifications) {
  ListTestDialog dialog(133, kRows);
  std::vector<std::pair<unsigned, std::uintptr_t>> messages;
  dialog.onMessage = [&](unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    messages.push_back({message, wparam});
    // The lparam carries the address of the list object, so it is compared on arrival, and only
    // the message number and wparam are kept.
    EXPECT_EQ(reinterpret_cast<ListCtrlPlus*>(lparam), &dialog.list);
  };
  dialog.RunWith([](TestDialog& d) {
    auto& list = List(d);
    // Drops what was heard while the dialog came up, so that only the clicks below are counted.
    d.heard.clear();
    QPoint row = RowPoint(list, 0, 5);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, row);
    QTest::mouseClick(list.viewport(), Qt::RightButton, Qt::NoModifier, row);
    // Waits out the double-click interval; otherwise the next presses could be joined with the
    // single clicks before them.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, row);
    d.EndDialog(kIdCancel);
  });
  // A lower bound is enough, as only the first two messages are compared; the assertion keeps the
  // indexing in range.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], std::make_pair(kMessageListClick, std::uintptr_t{1010}));
  EXPECT_EQ(messages[1], std::make_pair(kMessageListRightClick, std::uintptr_t{1010}));
  int doubleClicks = 0;
  for (const auto& h : dialog.heard) {
    EXPECT_FALSE(h.what == "notify" && (h.code == kNotifyClick || h.code == kNotifyRightClick));
    if (h.what == "notify" && h.code == kNotifyDoubleClick && h.number == 1010) ++doubleClicks;
  }
  EXPECT_EQ(doubleClicks, 1);
}

TEST(ListCtrlPlusTest, AppendWithoutColumnsIsRefused) {
  // This list is never attached to a dialog. Without a column there is no cell for the text, so
  // the append reports -1 instead of a row index.
  ListCtrlPlus list;
  EXPECT_EQ(list.AppendItem("x"), -1);
  EXPECT_EQ(list.GetColumnCount(), 0);
}

}  // namespace
