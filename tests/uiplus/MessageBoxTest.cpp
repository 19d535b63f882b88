/*
 * Tests message boxes requested from worker threads and from the GUI thread, and the wait for a
 * window message. PresentMessageBox blocks its caller until an answer exists, so in the worker
 * tests the GUI thread must serve or release the request before it joins the worker. The buttons
 * are pressed from timers, which still fire inside a box's modal loop. The fixture installs the
 * presenter before each of its tests and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "MessageBoxService.h"
#include "QtMessageBox.h"
#include "QtTestApplication.h"
#include "SjisLiteral.h"
#include "WaitMessage.h"
#include "WindowMessage.h"

namespace {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next message box with its OK button, as a user would.
class BoxAnswerer : public QObject {
 public:
  // Looks for a modal box every 5 milliseconds and does nothing while there is none. Title, text
  // and icon are copied before the click, because the box may be gone after it.
  BoxAnswerer() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seen.push_back({box->windowTitle(), box->text(), box->icon()});
      box->button(QMessageBox::Ok)->click();
    });
    timer_.start();
  }
  std::vector<SeenBox> seen;

 private:
  QTimer timer_;
};

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallQtMessageBoxPresenter(); }
  void TearDown() override { RemoveQtMessageBoxPresenter(); }
};

constexpr unsigned kWorkerDone = kMessageUser + 90;

TEST_F(MessageBoxTest, WorkerBoxIsShownByTheGuiThreadDuringAPumpingWait) {
  BoxAnswerer answerer;
  QObject target;
  std::atomic<int> answer{0};
  std::thread worker([&] {
    answer = PresentMessageBox(kMessageBoxWarning, "送信に失敗しました"_sjis);
    // Posted only after the box was answered, so the wait below cannot end without having served
    // the box.
    PostWindowMessage(&target, kWorkerDone, 0, 0);
  });
  // A match gives 1; the end of the event loop would give 0.
  EXPECT_EQ(WaitMessage(&target, {kWorkerDone}), 1);
  worker.join();
  EXPECT_EQ(answer, kIdOk);
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].title, "Quillcourier");
  EXPECT_EQ(answerer.seen[0].text, QString::fromUtf8("送信に失敗しました"));
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Warning);
}

TEST_F(MessageBoxTest, SleepingGuiThreadStillServesBoxesInOrder) {
  BoxAnswerer answerer;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    PresentMessageBox(kMessageBoxOk, "first");
    PresentMessageBox(kMessageBoxOk, "second");
    done = true;
  });
  // Up to 200 turns of 20 milliseconds, cut short once the worker is done. Joining first would
  // block both threads, as the worker waits for boxes that this thread has to show.
  for (int i = 0; i < 200 && !done; ++i) SleepServingMessageBoxes(20);
  worker.join();
  ASSERT_EQ(answerer.seen.size(), 2u);
  EXPECT_EQ(answerer.seen[0].text, "first");
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(answerer.seen[1].text, "second");
}

TEST_F(MessageBoxTest, BoxOnTheGuiThreadIsShownAtOnce) {
  BoxAnswerer answerer;
  // Here the call runs the modal loop itself, and the answerer's timer fires within it.
  EXPECT_EQ(PresentMessageBox(kMessageBoxOk, "here"), kIdOk);
  ASSERT_EQ(answerer.seen.size(), 1u);
}

TEST_F(MessageBoxTest, AQuestionWithOkAndCancelGivesTheButtonPressed) {
  struct Case {
    const char* name;
    // Runs while the box is open and has to close it, since PresentMessageBox returns only then.
    std::function<void(QMessageBox&)> answer;
    int result;
  };
  const Case cases[] = {
      {"OK", [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); }, kIdOk},
      {"Cancel", [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); }, kIdCancel},
      {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, kIdCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Queued before the blocking call, so that it fires in the box's own loop. The captured
    // references stay valid because the call does not return before the answer.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      icon = box->icon();
      c.answer(*box);
    });
    EXPECT_EQ(PresentMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, "sure?"), c.result);
    EXPECT_EQ(icon, QMessageBox::Question);
  }
}

// Boxes once opened in the middle of the screen with the English "Cancel".
TEST_F(MessageBoxTest, ABoxOpensOverTheActiveWindowWithJapaneseButtons) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  window.activateWindow();
  // The box takes the active window as its owner, so the activation must be complete before the
  // box is requested.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QWidget* owner = nullptr;
  QString ok;
  QString cancel;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // Everything is read here, while the box still exists; the comparisons follow after the call.
    owner = box->parentWidget();
    ok = box->button(QMessageBox::Ok)->text();
    cancel = box->button(QMessageBox::Cancel)->text();
    box->button(QMessageBox::Cancel)->click();
  });
  EXPECT_EQ(PresentMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, "sure?"), kIdCancel);
  EXPECT_EQ(owner, &window);
  EXPECT_EQ(ok, "OK");
  EXPECT_EQ(cancel, QString::fromUtf8("キャンセル"));
}

TEST_F(MessageBoxTest, RemovingThePresenterReleasesAWaitingWorker) {
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = PresentMessageBox(kMessageBoxOk, "never shown"); });
  // Nothing tells whether the worker has already made its request, so the presenter is removed and
  // installed in turn until the worker comes back. The 0 stands for "not yet returned", as a
  // released request yields kIdOk.
  while (answer == 0) {
    RemoveQtMessageBoxPresenter();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Once the answer is in, the presenter stays removed, and TearDown may remove it a second
    // time.
    if (answer == 0) InstallQtMessageBoxPresenter();
  }
  worker.join();
  EXPECT_EQ(answer, kIdOk);
  QCoreApplication::processEvents();  // the queued serve finds nothing
}

TEST(WaitMessageTest, MessagesForAnotherWindowAreDispatchedNormally) {
  struct Receiver : QObject {
    std::vector<unsigned> got;
    bool event(QEvent* e) override {
      if (auto* m = WindowMessageEvent::From(e)) {
        got.push_back(m->message);
        return true;
      }
      return QObject::event(e);
    }
  } window, other;
  // The first message has the awaited number but another receiver, the second the right receiver
  // but another number. Both must be delivered on the way to the third, which ends the wait.
  PostWindowMessage(&other, kWorkerDone, 0, 0);
  PostWindowMessage(&window, kMessageUser + 91, 0, 0);
  PostWindowMessage(&window, kWorkerDone, 0, 0);
  EXPECT_EQ(WaitMessage(&window, {kWorkerDone}), 1);
  EXPECT_EQ(other.got, std::vector<unsigned>{kWorkerDone});
  EXPECT_EQ(window.got, std::vector<unsigned>{kMessageUser + 91});  // the match was consumed
}

TEST(WaitMessageTest, EndOfTheLoopEndsTheWait) {
  int result = -1;
  // The wait starts inside exec(), and the second timer ends the loops while it is still waiting.
  // A result of -1 would mean that the wait never returned, as opposed to the 0 expected here.
  QTimer::singleShot(0, [&] { result = WaitMessage(nullptr, {kWorkerDone}); });
  QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
  // The application's own loop, so that its end is a real one.
  QCoreApplication::exec();
  EXPECT_EQ(result, 0);
}

}  // namespace
