#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>

#include "CodePage.h"
#include "DlgWait.h"
#include "HangGuard.h"
#include "MessageBoxService.h"
#include "QtMessageBox.h"
#include "QtTestApplication.h"

namespace {

std::string Sjis(const char* utf8) { return Utf8ToSjis(utf8); }

// Counts the timer events that reach a window.
class TimerTicks : public QObject {
 public:
  explicit TimerTicks(QObject& window) { window.installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++count;
    return false;
  }
};

// What a worker does that waits for nothing but the user giving up.
void WaitForCancel(std::stop_token cancel) {
  std::mutex mutex;
  std::condition_variable_any cancelled;
  std::unique_lock lock(mutex);
  cancelled.wait(lock, cancel, [] { return false; });
}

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
    wait.Run({}, [&](std::stop_token) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(wait.Message(), c.shown);
  }
}

TEST(DlgWaitTest, ClosesByItselfWhenTheWorkerReturnsAndKeepsEnter) {
  DlgWait wait;
  std::atomic<bool> release = false;
  bool openAfterKeys = false;
  WhenShown(wait, [&] {
    QTest::keyClick(&wait, Qt::Key_Return);
    QCoreApplication::processEvents();
    openAfterKeys = wait.HasWindow() && wait.isVisible() && !wait.Done();
    release = true;
  });
  bool cancelSeenByWorker = true;
  wait.StartWorker([&](std::stop_token cancel) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancelSeenByWorker = cancel.stop_requested();
    return 0;
  });
  EXPECT_EQ(wait.DoModal(), 1);
  EXPECT_TRUE(openAfterKeys);
  EXPECT_FALSE(cancelSeenByWorker);
  EXPECT_TRUE(wait.Done());
  EXPECT_TRUE(wait.Finished());
}

// Escape and the cancel button give up the wait as the close box does; the
// title is the program's own.
TEST(DlgWaitTest, EscapeAndTheCancelButtonCancelTheWorker) {
  struct Case {
    const char* name;
    std::function<void(DlgWait&)> giveUp;
  };
  const Case cases[] = {
      {"Escape", [](DlgWait& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
      {"cancel button",
       [](DlgWait& w) {
         auto& button = dynamic_cast<QPushButton&>(*w.GetDlgItem(kIdCancel));
         EXPECT_EQ(button.text(), QString::fromUtf8("キャンセル"));
         button.click();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DlgWait wait;
    QString title;
    WhenShown(wait, [&] {
      title = wait.windowTitle();
      c.giveUp(wait);
    });
    bool cancelSeenByWorker = false;
    HangGuard guard("the wait dialog was not given up", std::chrono::seconds(20));
    wait.Run({}, [&](std::stop_token cancel) {
      WaitForCancel(cancel);
      cancelSeenByWorker = cancel.stop_requested();
      return 0;
    });
    EXPECT_TRUE(cancelSeenByWorker);
    EXPECT_EQ(title, QString::fromUtf8("お待ちください"));
  }
}

TEST(DlgWaitTest, AWorkerThatReturnsBeforeTheWindowExistsStillEndsTheRun) {
  DlgWait wait;
  wait.StartWorker([](std::stop_token) { return 0; });
  while (!wait.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(wait.DoModal(), 1);
}

// Closing asks the worker to give up; a box it asks for on its way out is
// shown before the dialog ends.
TEST(DlgWaitTest, ClosingCancelsTheWorkerAndServesItsBoxDuringTheWait) {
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
  wait.Run({}, [&](std::stop_token cancel) {
    WaitForCancel(cancel);
    answer = PresentMessageBox(kMessageBoxWarning, Sjis("送信に失敗しました"));
    return 1;
  });
  EXPECT_TRUE(wait.Finished());
  EXPECT_FALSE(wait.HasWindow());
  EXPECT_EQ(answer, kIdOk);
  EXPECT_EQ(seen, std::vector<QString>{QString::fromUtf8("送信に失敗しました")});
  RemoveQtMessageBoxPresenter();
}

// The user gives up while the worker is inside a send that then fails: the
// failure box comes up while the dialog is closing, and the dialog's own timer
// falls due under it. The box is answered only after that timer has ticked
// twice, so the test does not depend on answering faster than the timer.
TEST(DlgWaitTest, ABoxAskedForAfterTheUserClosedTheDialogCanBeAnswered) {
  HangGuard guard("the wait dialog closed while its worker asked for a box",
                  std::chrono::seconds(20));
  InstallQtMessageBoxPresenter();
  DlgWait wait;
  TimerTicks ticks(wait);
  std::vector<QString> seen;
  int ticksWhenBoxCameUp = -1;
  QTimer answerer;
  answerer.setInterval(5);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (ticksWhenBoxCameUp < 0) ticksWhenBoxCameUp = ticks.count;
    if (ticks.count < ticksWhenBoxCameUp + 2) return;
    seen.push_back(box->text());
    box->button(QMessageBox::Ok)->click();
  });
  answerer.start();

  WhenShown(wait, [&] { wait.close(); });
  std::atomic<int> answer = 0;
  wait.Run({}, [&](std::stop_token cancel) {
    WaitForCancel(cancel);
    answer = PresentMessageBox(kMessageBoxWarning, Sjis("FAILED EMAIL"));
    return 1;
  });
  EXPECT_TRUE(wait.Finished());
  EXPECT_FALSE(wait.HasWindow());
  EXPECT_EQ(answer, kIdOk);
  EXPECT_EQ(seen, std::vector<QString>{QString("FAILED EMAIL")});
  RemoveQtMessageBoxPresenter();
}

// A worker that throws ends the wait with a message, not the program.
TEST(DlgWaitTest, AnExceptionInTheWorkerBecomesAMessageAndEndsTheWait) {
  HangGuard guard("the wait dialog of a worker that threw", std::chrono::seconds(20));
  InstallQtMessageBoxPresenter();
  DlgWait wait;
  std::vector<QString> seen;
  QTimer answerer;
  answerer.setInterval(5);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    seen.push_back(box->text());
    box->button(QMessageBox::Ok)->click();
  });
  answerer.start();

  wait.Run({}, [](std::stop_token) -> int { throw std::runtime_error("worker"); });

  EXPECT_TRUE(wait.Finished());
  EXPECT_FALSE(wait.HasWindow());
  EXPECT_EQ(seen, (std::vector<QString>{QString::fromStdString(
                      SjisToUtf8(Sjis("予期しないエラーのため中断しました（worker）。")))}));
  RemoveQtMessageBoxPresenter();
}

}  // namespace
