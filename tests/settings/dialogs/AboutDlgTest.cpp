/*
 * Runs the About dialog modally once for each way of closing it and checks the result code. The
 * title, icon and texts are examined in the callback while the dialog is open, and the callback
 * closes it as its last step.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "AboutDlg.h"
#include "DialogFixture.h"

namespace {

using AboutDlgTest = DialogTest;

// Escape and the close box both have to count as Cancel.
TEST_F(AboutDlgTest, ShowsTheIconAndEndsWithOkOrCancel) {
  struct Case {
    const char* name;
    std::function<void(AboutDlg&)> end;
    int result;
  };
  const Case cases[] = {
      {"OK", [](AboutDlg& d) { ButtonOf(d, kIdOk).click(); }, kIdOk},
      {"escape", [](AboutDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, kIdCancel},
      {"close box", [](AboutDlg& d) { d.close(); }, kIdCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AboutDlg dialog;
    int result = RunModal(dialog, [&] {
      EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("バージョン情報 Quillcourier"));
      QStringList texts;
      bool icon = false;
      for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) icon = true;
        if (!label->text().isEmpty()) texts << label->text();
      }
      EXPECT_TRUE(icon);
      // The package's version; the dialog once said 1.0 of a package 0.1.
      EXPECT_TRUE(texts.contains("Quillcourier Version " QC_PROJECT_VERSION))
          << texts.join("|").toStdString();
      // Exactly one more text besides the version line, so an added or lost label fails here.
      EXPECT_EQ(texts.size(), 2);
      c.end(dialog);
    });
    EXPECT_EQ(result, c.result);
  }
}

}  // namespace
