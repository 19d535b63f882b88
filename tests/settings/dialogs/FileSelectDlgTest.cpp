/*
 * Runs the file selection dialog modally: each test gives RunModal a script that works on the open
 * list and buttons, and a second function that opens the dialog through ShowFileList. The list
 * passed in alternates names and sizes, so row r shows elements 2r and 2r+1. The member fileName
 * works both ways: its value before the call picks the row selected at the start, and after OK it
 * holds the choice. A script has to end by closing the dialog, because the checks on the result
 * run only after the modal call returns.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "CodePage.h"
#include "DialogFixture.h"
#include "FileSelectDlg.h"
#include "ListCtrlPlus.h"

namespace {

using Strings = std::vector<std::string>;
using FileSelectDlgTest = DialogTest;

// The local time of `when` to the minute, as the C library tells it.
std::string LocalMinute(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // The format gives 16 characters for a four-digit year, so 32 bytes also hold the terminator
  // that strftime writes.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

TEST_F(FileSelectDlgTest, ShowsNameAndSizePairsAndRefusesOkWithoutSelection) {
  struct Case {
    const char* name;
    StringArray list;
    Strings rows;
  };
  // Units step by 1024: 2048 / 1024 is 2.0 KB, 1572864 / 1048576 is 1.5 MB and 3006477107 /
  // 1073741824 is 2.8 GB, while plain bytes get no decimal. "1e3" and "-5" would pass a lenient
  // number parser, yet must stay as they are. With an odd count the last name still gets its row,
  // with an empty size.
  const Case cases[] = {
      // Sizes as people read them; a size that is no number stays as the peer wrote it.
      {"files of every size",
       {"a.txt", "10", "b.bin", "2048", "c.iso", "1572864", "d.img", "3006477107", "e", "0"},
       {"a.txt|10 B", "b.bin|2.0 KB", "c.iso|1.5 MB", "d.img|2.8 GB", "e|0 B"}},
      {"sizes that are no numbers", {"a.txt", "1e3", "b.bin", "-5"}, {"a.txt|1e3", "b.bin|-5"}},
      {"trailing name without size", {"a.txt", "10", "b.bin"}, {"a.txt|10 B", "b.bin|"}},
      {"no files", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSelectDlg dialog;
    // This name is in none of the lists, so a refused OK or a Cancel that wrote to fileName would
    // show in the check at the end.
    dialog.fileName = "earlier";
    int result = RunModal(
        dialog,
        [&] {
          ListCtrlPlus& list = ListOf(dialog);
          EXPECT_EQ(Rows(list), c.rows);
          EXPECT_EQ(list.horizontalHeaderItem(0)->text(), QString::fromUtf8("ファイル名"));
          EXPECT_EQ(list.horizontalHeaderItem(1)->text(), QString::fromUtf8("ﾌｧｲﾙｻｲｽﾞ"));
          EXPECT_EQ(list.GetExtendedStyle(), kListExtendedFullRowSelect);
          ButtonOf(dialog, kIdOk).click();
          EXPECT_TRUE(dialog.HasWindow()) << "OK without a selected row keeps the dialog open";
          // The refused OK leaves the modal loop running; this click is what ends it.
          ButtonOf(dialog, kIdCancel).click();
        },
        [&] { return dialog.ShowFileList(c.list); });
    EXPECT_EQ(result, kIdCancel);
    EXPECT_EQ(dialog.fileName, "earlier");
    // The dialog keeps the list as it was given, with raw sizes and an odd trailing name.
    EXPECT_EQ(dialog.fileList, c.list);
  }
}

TEST_F(FileSelectDlgTest, OkAndDoubleClickTakeTheUppermostSelectedRow) {
  struct Case {
    const char* name;
    // Rows are selected in this order; {2, 0} takes the lower one first, so "a.txt" shows that
    // position decides and not the order of selection.
    std::vector<int> selected;
    bool doubleClick;  // on the first of `selected`
    const char* fileName;
  };
  const Case cases[] = {
      {"one row", {1}, false, "b.bin"},
      {"two rows", {2, 0}, false, "a.txt"},
      {"double click", {1}, true, "b.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSelectDlg dialog;
    int result = RunModal(
        dialog,
        [&] {
          ListCtrlPlus& list = ListOf(dialog);
          if (c.doubleClick) {
            // The click lands in column 1, the size, and must still yield the name from column 0.
            // It closes the dialog itself, so no OK follows.
            DoubleClickCell(list, c.selected[0], 1);
            return;
          }
          for (int row : c.selected) list.SetItemSelected(row, true);
          ButtonOf(dialog, kIdOk).click();
        },
        [&] {
          return dialog.ShowFileList({"a.txt", "1", "b.bin", "2", "c", "3"});
        });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(dialog.fileName, c.fileName);
  }
}

TEST_F(FileSelectDlgTest, TheFileChosenBeforeIsSelectedWhenTheListOpens) {
  StringArray list;
  // Each entry takes two elements, so "f35.txt" at element 70 is row 35.
  for (int i = 0; i < 40; ++i) {
    list.push_back("f" + std::to_string(i) + ".txt");
    list.push_back("1");
  }
  struct Case {
    const char* name;
    std::string before;
    int selected;
  };
  const Case cases[] = {{"far down the list", "f35.txt", 35},
                        {"no longer offered", "gone.txt", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSelectDlg dialog;
    dialog.fileName = c.before;
    RunModal(
        dialog,
        [&] {
          ListCtrlPlus& rows = ListOf(dialog);
          EXPECT_EQ(rows.GetSelectedIndex(), c.selected);
          if (c.selected >= 0) {
            // Selection and current row are separate in Qt, and arrow keys move from the current
            // row, so both have to point at the earlier file.
            EXPECT_EQ(rows.currentRow(), c.selected);
            QRect cell = rows.visualRect(rows.model()->index(c.selected, 0));
            EXPECT_TRUE(rows.viewport()->rect().contains(cell)) << "the row is scrolled into view";
          }
          ButtonOf(dialog, kIdOk).click();
          // With "gone.txt" nothing is selected and OK is refused, so Cancel has to end the run.
          // With "f35.txt" OK closes the dialog and writes the same name again. Either way
          // fileName ends as it began.
          if (dialog.HasWindow()) ButtonOf(dialog, kIdCancel).click();
        },
        [&] { return dialog.ShowFileList(list); });
    EXPECT_EQ(dialog.fileName, c.before);
  }
}

// The owner's modification times in local time, one per entry; an owner that
// sent none leaves the column empty.
TEST_F(FileSelectDlgTest, ShowsTheModificationTimesTheOwnerSent) {
  const std::time_t christmas = 1798221840;
  // Zero is a real time and must be shown; a missing date is told by an empty vector, not by this
  // value.
  const std::time_t epoch = 0;
  const StringArray list{"a.txt", "10", "b.bin", "20"};
  struct Case {
    const char* name;
    std::vector<std::int64_t> dates;
    Strings column;
  };
  const Case cases[] = {
      {"dates for every entry", {christmas, epoch}, {LocalMinute(christmas), LocalMinute(epoch)}},
      {"a plain owner", {}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSelectDlg dialog;
    RunModal(
        dialog,
        [&] {
          ListCtrlPlus& rows = ListOf(dialog);
          EXPECT_EQ(rows.horizontalHeaderItem(2)->text(), QString::fromUtf8("更新日時"));
          Strings column;
          for (int row = 0; row < rows.GetItemCount(); ++row) {
            column.push_back(rows.GetItemText(row, 2));
          }
          EXPECT_EQ(column, c.column);
          ButtonOf(dialog, kIdCancel).click();
        },
        [&] { return dialog.ShowFileList(list, c.dates); });
  }
}

}  // namespace
