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
  bool buttonsFollowTheRightEdge;
};

const ListDialog kDialogs[] = {
    {"address book", [] { return std::make_unique<DlgSelectTo>(); }, "ListCtrl_1010", "DlgSelectTo",
     true},
    {"file selection", [] { return std::make_unique<FileSelectDlg>(); }, "FileSelectDlg",
     "FileSelectDlg", false},
};

using ListDialogsTest = DialogTest;

TEST_F(ListDialogsTest, ResizingStretchesTheListAndPlacesTheButtons) {
  for (const ListDialog& c : kDialogs) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DialogPlus> dialog = c.make();
    RunModal(*dialog, [&] {
      ListCtrlPlus& list = ListOf(*dialog);
      QRect listBefore = list.geometry();
      QRect okBefore = ButtonOf(*dialog, kIdOk).geometry();
      QRect cancelBefore = ButtonOf(*dialog, kIdCancel).geometry();
      dialog->resize(dialog->width() + 120, dialog->height() + 60);
      EXPECT_EQ(list.geometry(), listBefore.adjusted(0, 0, 120, 60));
      int dx = c.buttonsFollowTheRightEdge ? 120 : 0;
      EXPECT_EQ(ButtonOf(*dialog, kIdOk).geometry(), okBefore.translated(dx, 0));
      EXPECT_EQ(ButtonOf(*dialog, kIdCancel).geometry(), cancelBefore.translated(dx, 0));
      dialog->EndDialog(kIdCancel);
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
