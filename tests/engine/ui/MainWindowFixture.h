#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "CQuillcourierDlg.h"
#include "DlgWait.h"
#include "EditPlus.h"
#include "EngineParties.h"
#include "FakeMailNetwork.h"
#include "ListCtrlPlus.h"
#include "MessageBoxRecorder.h"
#include "SettingsFile.h"

// The start folder of the test program, emptied before every test.
std::filesystem::path StartPath();
// The application profile file of the test program.
std::filesystem::path ProfilePath();

inline void PrintTo(const EventRow& row, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(row.address) << ", "
       << ::testing::PrintToString(row.message) << "}";
}

// Runs `action` once on the next modal dialog of type T, as soon as it is up.
template <typename T>
void WhenModal(std::function<void(T&)> action, int timeoutMilliseconds = 10000) {
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action, clock, timeoutMilliseconds] {
    if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      action(*dialog);
    } else if (clock->elapsed() > timeoutMilliseconds) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "the expected dialog did not open";
    }
  });
  timer->start();
}

// Closes the wait dialog by hand, failing the test, when it has not ended by
// itself within the limit: a worker whose answer never comes would hold it.
void CloseWhenLate(DlgWait& wait, int limitMilliseconds);

// Keeps what the window would tell the desktop.
class RecordedNotices : public DesktopNotice {
 public:
  struct Notice {
    QString sender;
    QString text;
  };
  void Notify(QWidget&, const QString& sender, const QString& text) override {
    notices.push_back({sender, text});
  }
  std::vector<Notice> notices;
};

inline const MailSettings kAliceSettings{"127.0.0.1", "127.0.0.1", kAlice, "alice",
                                         "alice-pop3-secret"};

// Alice's main window over fake mailboxes, in a fresh start folder with Up,
// Down and her settings; Bob is in her address book.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs the window modally as the program does; `body` runs once the poll
  // thread has started (or at once, for `fromOpening`). A window the body
  // leaves open is closed through its close handler.
  void Run(const std::function<void()>& body, bool fromOpening = false);

  EditPlus& Edit(int id) { return *dynamic_cast<EditPlus*>(window->GetDlgItem(id)); }
  QWidget& Item(int id) { return *window->GetDlgItem(id); }
  ListCtrlPlus& EventList() { return *dynamic_cast<ListCtrlPlus*>(window->GetDlgItem(1000)); }
  std::vector<EventRow> ShownRows();
  bool NewestRowIs(const EventRow& row) {
    const std::vector<EventRow> rows = ShownRows();
    return !rows.empty() && rows.back() == row;
  }
  // A wait dialog still up after the limit is closed, failing the test; one
  // that has come and gone unseen by then, as a wait answered at once does, is fine.
  void CloseWaitsLeftAfter(int limitMilliseconds);
  ListCtrlPlus& TransferList() { return *dynamic_cast<ListCtrlPlus*>(window->GetDlgItem(1011)); }
  // Address, file and state of each row of the transfer list.
  std::vector<std::vector<std::string>> ShownTransfers();
  void Command(int id) { window->DispatchCommand(id, 0); }
  bool PollingStarted() const { return !network.Fetches().empty(); }

  FakeMailNetwork network;
  FakeClock clock;
  MessageBoxRecorder boxes;
  RecordedNotices notices;
  std::unique_ptr<CQuillcourierDlg> window;
};
