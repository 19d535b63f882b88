#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QPushButton>
#include <memory>

#include "DialogFixture.h"
#include "DlgSelectTo.h"
#include "FileSelectDlg.h"
#include "ListCtrlPlus.h"

namespace {

// The address book and the file selection share the list dialog's shape.
struct ListDialog {
  const char* name;
  std::function<std::unique_ptr<DialogPlus>()> make;
  const char* columnSection;
  const char* placementKey;
};

const ListDialog kDialogs[] = {
    {"address book", [] { return std::make_unique<DlgSelectTo>(); }, "ListCtrl_1010",
     "DlgSelectTo"},
    {"file selection", [] { return std::make_unique<FileSelectDlg>(); }, "FileSelectDlg",
     "FileSelectDlg"},
};

using ListDialogsTest = DialogTest;

// The buttons beside the list and wholly inside the dialog.
void ExpectButtonsClearOfTheList(DialogPlus& dialog) {
  const QRect list = ListOf(dialog).geometry();
  for (int id : {kIdOk, kIdCancel}) {
    SCOPED_TRACE(id);
    const QRect button = ButtonOf(dialog, id).geometry();
    EXPECT_FALSE(button.intersects(list));
    EXPECT_TRUE(ButtonOf(dialog, id).parentWidget()->rect().contains(button));
  }
}

// The file selection once left its buttons where they were and let a widened
// list cover them, also in every later run from the stored placement.
TEST_F(ListDialogsTest, ResizingStretchesTheListAndKeepsTheButtonsBesideIt) {
  for (const ListDialog& c : kDialogs) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DialogPlus> dialog = c.make();
    QSize smallest;
    RunModal(*dialog, [&] {
      ListCtrlPlus& list = ListOf(*dialog);
      smallest = dialog->size();
      QRect listBefore = list.geometry();
      QRect okBefore = ButtonOf(*dialog, kIdOk).geometry();
      QRect cancelBefore = ButtonOf(*dialog, kIdCancel).geometry();
      dialog->resize(dialog->width() + 120, dialog->height() + 60);
      EXPECT_EQ(list.geometry(), listBefore.adjusted(0, 0, 120, 60));
      EXPECT_EQ(ButtonOf(*dialog, kIdOk).geometry(), okBefore.translated(120, 0));
      EXPECT_EQ(ButtonOf(*dialog, kIdCancel).geometry(), cancelBefore.translated(120, 0));
      ExpectButtonsClearOfTheList(*dialog);
      // Smaller than its template it does not go: the buttons would cover the list.
      dialog->resize(smallest.width() - 80, smallest.height() - 40);
      EXPECT_EQ(dialog->size(), smallest);
      ExpectButtonsClearOfTheList(*dialog);
      dialog->resize(smallest.width() + 300, smallest.height() + 200);
      dialog->EndDialog(kIdCancel);
    });
    std::unique_ptr<DialogPlus> again = c.make();
    RunModal(*again, [&] {
      EXPECT_EQ(again->size(), QSize(smallest.width() + 300, smallest.height() + 200));
      ExpectButtonsClearOfTheList(*again);
      again->resize(smallest);
      ExpectButtonsClearOfTheList(*again);
      again->EndDialog(kIdCancel);
    });
  }
}

// The headings once read 「メールアドレ」 and 「ﾌｧｲﾙｻｲｽﾞ(Byte」, and widening the
// dialog left an empty strip right of the last column.
TEST_F(ListDialogsTest, TheLastColumnFillsTheListAndNoHeadingIsCut) {
  for (const ListDialog& c : kDialogs) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DialogPlus> dialog = c.make();
    RunModal(*dialog, [&] {
      ListCtrlPlus& list = ListOf(*dialog);
      for (int grow : {0, 160}) {
        SCOPED_TRACE(grow);
        dialog->resize(dialog->width() + grow, dialog->height());
        QCoreApplication::processEvents();
        // The last column reaches the right edge, unless its heading would not fit there.
        const int last = list.columnCount() - 1;
        int others = 0;
        for (int column = 0; column < last; ++column) others += list.GetColumnWidth(column);
        const int fill = list.viewport()->width() - others;
        if (fill >= list.header.GetSafeHeader()->sectionSizeHint(last)) {
          EXPECT_EQ(list.GetColumnWidth(last), fill);
        } else {
          EXPECT_GT(others + list.GetColumnWidth(last), list.viewport()->width());
        }
        for (int column = 0; column < list.columnCount(); ++column) {
          EXPECT_GE(list.GetColumnWidth(column),
                    list.header.GetSafeHeader()->sectionSizeHint(column));
        }
      }
      dialog->EndDialog(kIdCancel);
    });
  }
}

TEST_F(ListDialogsTest, ColumnWidthsAndPlacementComeBackNextTime) {
  for (const ListDialog& c : kDialogs) {
    SCOPED_TRACE(c.name);
    QSize size;
    std::unique_ptr<DialogPlus> first = c.make();
    RunModal(*first, [&] {
      ListCtrlPlus& list = ListOf(*first);
      EXPECT_EQ(list.GetColumnWidth(0), 100);
      list.SetColumnWidth(0, 150);
      first->resize(first->width() + 40, first->height() + 20);
      size = first->size();
      ButtonOf(*first, kIdCancel).click();
    });
    QString section = QString::fromUtf8(c.columnSection);
    EXPECT_EQ(Stored(section + "/Col0"), "150");
    EXPECT_FALSE(StoredKeys().filter(QString::fromUtf8(c.placementKey) + "/").isEmpty());

    std::unique_ptr<DialogPlus> second = c.make();
    RunModal(*second, [&] {
      ListCtrlPlus& list = ListOf(*second);
      EXPECT_EQ(list.GetColumnWidth(0), 150);
      EXPECT_EQ(second->size(), size);
      second->EndDialog(kIdCancel);
    });
  }
}

}  // namespace
