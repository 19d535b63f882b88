/*
 * Lets any thread ask for a message box while the GUI thread shows it. A worker queues a Request
 * in `pending` and sleeps on `brokerChanged`; the GUI thread takes it off, runs the box with
 * `brokerMutex` released, then stores the answer and wakes the worker. The mutex guards the queue,
 * `installed` and the answer fields. New and finished requests share one condition variable, so
 * every wait tests its own predicate.
 */
#include "QtMessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "MessageBoxService.h"
#include "QtText.h"

namespace {

constexpr unsigned kButtonsMask = 0x0F;
constexpr unsigned kIconMask = 0xF0;
constexpr unsigned kIconWarning = 0x30;
constexpr unsigned kSystemModal = 0x1000;

// Lives on the waiting thread's stack, so a pointer to it is valid only until that thread can see
// `done`.
struct Request {
  unsigned type;
  std::string text;
  // Stays OK when the presenter is removed before the box was shown.
  int answer = kIdOk;
  bool done = false;
};

std::mutex brokerMutex;
std::condition_variable brokerChanged;
std::deque<Request*> pending;
bool installed = false;

bool OnGuiThread() {
  QCoreApplication* application = QCoreApplication::instance();
  return application != nullptr && QThread::currentThread() == application->thread();
}

int PresentFromAnyThread(unsigned type, const std::string& sjisText) {
  // Queuing here would make the GUI thread wait for a box that only it can show.
  if (OnGuiThread()) return ShowQtMessageBox(type, sjisText);
  Request request{type, sjisText};
  {
    std::unique_lock lock(brokerMutex);
    // Tested under the same lock as the push: a request queued after removal might never be
    // released.
    if (!installed) return kIdOk;
    pending.push_back(&request);
    brokerChanged.notify_all();
    // Reaches a GUI thread that is processing events; the notify above reaches one paused in
    // SleepServingMessageBoxes. Whichever serves second finds the queue empty.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &ServePendingMessageBoxes,
                              Qt::QueuedConnection);
    brokerChanged.wait(lock, [&request] { return request.done; });
  }
  return request.answer;
}

Request* TakePending() {
  std::lock_guard lock(brokerMutex);
  if (pending.empty()) return nullptr;
  Request* request = pending.front();
  pending.pop_front();
  return request;
}

// The request must not be touched after the lock is released, since its owner may then return and
// destroy it.
void Answer(Request* request, int answer) {
  std::lock_guard lock(brokerMutex);
  request->answer = answer;
  request->done = true;
  brokerChanged.notify_all();
}

}  // namespace

void InstallQtMessageBoxPresenter() {
  {
    std::lock_guard lock(brokerMutex);
    installed = true;
  }
  SetMessageBoxPresenter(PresentFromAnyThread);
}

void RemoveQtMessageBoxPresenter() {
  // Later calls go to the default presenter; one already inside PresentFromAnyThread finds
  // `installed` false or is released below.
  SetMessageBoxPresenter(nullptr);
  std::lock_guard lock(brokerMutex);
  installed = false;
  for (Request* request : pending) {
    request->done = true;
  }
  pending.clear();
  brokerChanged.notify_all();
}

// The window the user is looking at, so that a box opens over it.
QWidget* BoxOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

int ShowQtMessageBox(unsigned type, const std::string& sjisText) {
  bool okCancel = (type & kButtonsMask) == kMessageBoxOkCancel;
  QMessageBox box(QMessageBox::NoIcon, kApplicationName, ToQString(sjisText),
                  okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, BoxOwner());
  // Qt's own button texts are English without a translation installed.
  if (okCancel) box.button(QMessageBox::Cancel)->setText(QString::fromUtf8("キャンセル"));
  // The icon is a masked value, not a single bit: 0x1030 gives 0x30, a warning, and separately has
  // the system-modal bit.
  if ((type & kIconMask) == kIconWarning) box.setIcon(QMessageBox::Warning);
  if ((type & kIconMask) == kMessageBoxQuestion) box.setIcon(QMessageBox::Question);
  box.setWindowModality(Qt::ApplicationModal);
  if ((type & kSystemModal) != 0) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  return box.clickedButton() == box.button(QMessageBox::Cancel) ? kIdCancel : kIdOk;
}

void ServePendingMessageBoxes() {
  // A box runs its own event loop, so this function can be entered again for a newer request while
  // an older box is open.
  while (Request* request = TakePending()) {
    Answer(request, ShowQtMessageBox(request->type, request->text));
  }
}

void SleepServingMessageBoxes(int milliseconds) {
  // Fixed once, so time spent in boxes counts: a 500 ms pause with a box open for 2 s ends once no
  // request is left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    {
      std::unique_lock lock(brokerMutex);
      if (!brokerChanged.wait_until(lock, deadline, [] { return !pending.empty(); })) return;
    }
    ServePendingMessageBoxes();
  }
}
