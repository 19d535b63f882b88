/*
 * Runs a dialog under test in its own modal loop and lets a test act on it as a user would.
 * RunModal queues the test body on a zero timer, starts the blocking run and returns its result;
 * meanwhile the body finds controls by id, clicks list cells and closes the dialog. SetUp points
 * the application profile at a file beside the key file, and Stored and StoredKeys read that same
 * file.
 */
#include "DialogFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "AppProfile.h"
#include "CodePage.h"
#include "ListCtrlPlus.h"

QString DialogTest::ProfilePath() {
  return QString::fromStdString((KeyFilePath().parent_path() / "Quillcourier.ini").string());
}

void DialogTest::SetUp() {
  SettingsTest::SetUp();
  AppProfile::SetFilePath(ProfilePath().toStdString());
}

void DialogTest::TearDown() { AppProfile::SetFilePath(""); }

int DialogTest::RunModal(Dialog& dialog, const std::function<void()>& body,
                         const std::function<int()>& run) {
  bool ran = false;
  // DoModal blocks, so the body has to be queued before it; it starts from the event loop that the
  // run enters.
  QTimer::singleShot(0, &dialog, [&] {
    ran = true;
    body();
  });
  // A run the body failed to end is ended from outside, innermost dialog first.
  QTimer guard;
  // The guard repeats: with two nested dialogs left open, the inner one is ended after 10 seconds
  // and the outer one at a later tick.
  guard.setInterval(10000);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    ADD_FAILURE() << "a modal run did not end";
    if (auto* modal = dynamic_cast<Dialog*>(QApplication::activeModalWidget())) {
      modal->EndDialog(-2);
    } else {
      dialog.EndDialog(-2);
    }
  });
  guard.start();
  int result = run ? run() : dialog.DoModal();
  EXPECT_TRUE(ran) << "the modal run ended before the test body ran";
  return result;
}

QString DialogTest::Stored(const QString& key) {
  return QSettings(ProfilePath(), QSettings::IniFormat).value(key).toString();
}

QStringList DialogTest::StoredKeys() {
  return QSettings(ProfilePath(), QSettings::IniFormat).allKeys();
}

ListCtrlPlus& ListOf(Dialog& dialog, int id) {
  auto* list = dynamic_cast<ListCtrlPlus*>(dialog.GetDlgItem(id));
  EXPECT_NE(list, nullptr);
  return *list;
}

QPushButton& ButtonOf(Dialog& dialog, int id) {
  auto* button = qobject_cast<QPushButton*>(dialog.GetDlgItem(id));
  EXPECT_NE(button, nullptr);
  return *button;
}

QPoint CellPoint(ListCtrlPlus& list, int row, int column) {
  return list.visualRect(list.model()->index(row, column)).center();
}

void ClickCell(ListCtrlPlus& list, int row, int column) {
  QPoint point = CellPoint(list, row, column);
  // QTest sends the click without moving the real cursor, so code that asks QCursor for the
  // position would look elsewhere.
  QCursor::setPos(list.viewport()->mapToGlobal(point));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

void DoubleClickCell(ListCtrlPlus& list, int row, int column) {
  QPoint point = CellPoint(list, row, column);
  QCursor::setPos(list.viewport()->mapToGlobal(point));
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

std::vector<std::string> Rows(ListCtrlPlus& list) {
  std::vector<std::string> rows;
  for (int row = 0; row < list.GetItemCount(); ++row) {
    rows.push_back(SjisToUtf8(list.GetItemText(row, 0)) + "|" +
                   SjisToUtf8(list.GetItemText(row, 1)));
  }
  return rows;
}

std::string Sjis(const char* utf8) { return Utf8ToSjis(utf8); }

void RunWhen(QObject& context, std::function<bool()> condition, std::function<void()> action) {
  auto* timer = new QTimer(&context);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, condition, action] {
    if (!condition()) return;
    // Stopped before the action, which may run a modal loop of its own; a timer still ticking
    // there would start the action again.
    timer->stop();
    timer->deleteLater();
    action();
  });
  timer->start(5);
}
