#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "AboutDlg.h"
#include "ConnectionDlg.h"
#include "DialogFixture.h"
#include "DlgSelectTo.h"
#include "FileSelectDlg.h"
#include "FirstInputDlg.h"
#include "InputDlg.h"
#include "KeyboardFocus.h"
#include "QtTestApplication.h"
#include "SettingsFile.h"

namespace {

using DialogKeyboardTest = DialogTest;

// Every dialog opens with the focus where the user starts, and Tab visits each
// of its controls once before it comes back there; lists hold rows, so a list
// that kept Tab for itself would show.
TEST_F(DialogKeyboardTest, EachDialogOpensWithItsFirstFocusAndTabVisitsEveryControl) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@quill.test");
  AddAddress("Carol", "carol@quill.test");
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Dialog>()> make;
    std::function<int(Dialog&)> run;
    int first;
    std::vector<int> visits;
  };
  auto modal = [](Dialog& d) { return d.DoModal(); };
  const Case cases[] = {
      {"version", [] { return std::make_unique<AboutDlg>(); }, modal, 1, {1}},
      {"address book",
       [] { return std::make_unique<DlgSelectTo>(); },
       modal,
       1010,
       {1050, 1051, 1052, 1053, 1054, 1, 2, 1010}},
      {"address entry", [] { return std::make_unique<InputDlg>(); }, modal, 1011, {1012, 1, 1011}},
      {"initial settings",
       [] { return std::make_unique<FirstInputDlg>("s.x", "p.x", "a@x", "a", "pw"); },
       modal,
       1013,
       {1015, 1012, 1016, 1014, 1, 1017, 1013}},
      {"connection",
       [] {
         return std::make_unique<ConnectionDlg>(MailSettings{"s.x", "p.x", "a@x", "a", "pw"});
       },
       modal,
       1023,
       // The IMAP controls are greyed while POP3 is chosen.
       {1024, 1025, 1054, 1055, 1034, 1030, 1031, 1032, 1033, 1040, 1, 2, 1020, 1021, 1022, 1023}},
      {"file selection",
       [] { return std::make_unique<FileSelectDlg>(); },
       [](Dialog& d) {
         return static_cast<FileSelectDlg&>(d).ShowFileList({"a.txt", "1", "b.txt", "2"});
       },
       1010,
       {1, 2, 1010}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Dialog> dialog = c.make();
    RunModal(
        *dialog,
        [&] {
          EXPECT_TRUE(WaitUntil([] { return QApplication::focusWidget() != nullptr; }));
          EXPECT_EQ(FocusedControlId(), c.first);
          EXPECT_EQ(TabVisits(static_cast<int>(c.visits.size())), c.visits);
          // Shift+Tab goes the same way back.
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
          EXPECT_EQ(FocusedControlId(),
                    c.visits.size() > 1 ? c.visits[c.visits.size() - 2] : c.first);
          dialog->EndDialog(kIdCancel);
        },
        [&] { return c.run(*dialog); });
  }
}

}  // namespace
