#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>

#include "CodePage.h"
#include "DlgWait.h"
#include "MessageBoxService.h"
#include "QtMessageBox.h"
#include "QtTestApplication.h"

namespace {

std::string Sjis(const char* utf8) { return Utf8ToSjis(utf8); }

// Runs `body` once the wait dialog is up, from its modal loop.
void WhenShown(DlgWait& wait, std::function<void()> body) {
  QTimer::singleShot(0, &wait, std::move(body));
}

TEST(DlgWaitTest, MessageIsPutTwoLinesDownUnlessItHoldsALineBreak) {
  struct Case {
    const char* name;
    std::function<void(DlgWait&)> set;
    std::string shown;
  };
  const Case cases[] = {
      {"default", [](DlgWait&) {}, Sjis("\n\nしばらくお待ちください。")},
      {"formatted",
       [](DlgWait& w) { w.SetMessage(Sjis("%sをダウンロードしています。").c_str(), "a.txt"); },
       Sjis("\n\na.txtをダウンロードしています。")},
      {"with a line break", [](DlgWait& w) { w.SetMessage("one\ntwo"); }, "one\ntwo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DlgWait wait;
    c.set(wait);
    std::atomic<bool> release = false;
    std::string shown;
    WhenShown(wait, [&] {
      shown = wait.GetDlgItemText(32001);
      release = true;
    });
    wait.Run({}, [&](const std::atomic<bool>&) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(wait.Message(), c.shown);
  }
}

TEST(DlgWaitTest, ClosesByItselfWhenTheWorkerReturnsAndKeepsEnterAndEscape) {
  DlgWait wait;
  std::atomic<bool> release = false;
  bool openAfterKeys = false;
  WhenShown(wait, [&] {
    QTest::keyClick(&wait, Qt::Key_Return);
    QTest::keyClick(&wait, Qt::Key_Escape);
    QCoreApplication::processEvents();
    openAfterKeys = wait.HasWindow() && wait.isVisible() && !wait.Done();
    release = true;
  });
  bool doneSeenByWorker = true;
  wait.StartWorker([&](const std::atomic<bool>& done) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    doneSeenByWorker = done;
    return 0;
  });
  EXPECT_EQ(wait.DoModal(), 1);
  EXPECT_TRUE(openAfterKeys);
  EXPECT_FALSE(doneSeenByWorker);
  EXPECT_TRUE(wait.Done());
  EXPECT_TRUE(wait.Finished());
}

TEST(DlgWaitTest, AWorkerThatReturnsBeforeTheWindowExistsStillEndsTheRun) {
  DlgWait wait;
  wait.StartWorker([](const std::atomic<bool>&) { return 0; });
  while (!wait.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(wait.DoModal(), 1);
}

// The close wait holds the GUI thread until the worker has returned; a box
// the worker asks for meanwhile is still shown.
TEST(DlgWaitTest, ClosingSetsTheDoneFlagAndServesTheWorkersBoxDuringTheWait) {
  InstallQtMessageBoxPresenter();
  std::vector<QString> seen;
  QTimer answerer;
  answerer.setInterval(5);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen.push_back(box->text());
      box->button(QMessageBox::Ok)->click();
    }
  });
  answerer.start();

  DlgWait wait;
  WhenShown(wait, [&] { wait.close(); });
  std::atomic<int> answer = 0;
  wait.Run({}, [&](const std::atomic<bool>& done) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    answer = PresentMessageBox(kMessageBoxWarning, Sjis("送信に失敗しました"));
    return 1;
  });
  EXPECT_TRUE(wait.Finished());
  EXPECT_FALSE(wait.HasWindow());
  EXPECT_EQ(answer, kIdOk);
  EXPECT_EQ(seen, std::vector<QString>{QString::fromUtf8("送信に失敗しました")});
  RemoveQtMessageBoxPresenter();
}

}  // namespace
