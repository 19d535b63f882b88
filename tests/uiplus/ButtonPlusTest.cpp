/*
 * Drives a push button and a group box inside a running dialog and checks what the dialog hears
 * from them. The exchange function attaches the member controls to the template's items by id,
 * RunWith then runs a lambda on the open dialog, and the lambda ends the run with EndDialog.
 * Messages and commands gather in the dialog object, which outlives its window, so most
 * expectations follow the run.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QTest>

#include "ButtonPlus.h"
#include "DataExchange.h"
#include "LibraryMessages.h"
#include "QtTestApplication.h"
#include "SjisLiteral.h"
#include "StaticPlus.h"
#include "TestDialog.h"

namespace {

// The main window's template with its buttons and frames attached.
class ButtonDialog : public TestDialog {
 public:
  ButtonDialog() : TestDialog(102) {
    exchange = [this](DataExchange& dx) {
      DdxControl(dx, 1003, peer);
      DdxControl(dx, 1008, frame);
    };
  }
  ButtonPlus peer;
  StaticPlus frame;
};

std::vector<std::string> Describe(const std::vector<TestDialog::Heard>& heard) {
  std::vector<std::string> lines;
  for (const auto& h : heard) lines.push_back(h.what + " " + std::to_string(h.number));
  return lines;
}

TEST(ButtonPlusTest, PressAndReleaseReachTheParentBeforeTheClickCommand) {
  ButtonDialog dialog;
  std::vector<MouseRecord> records;
  // A mouse message carries a pointer to a MouseRecord in wparam and the sending button in lparam.
  // The record is copied here, during the message, so that the later checks do not depend on how
  // long the sender keeps it.
  dialog.onMessage = [&](unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (message >= kMessageButtonMouseMove && message <= kMessageButtonDown) {
      records.push_back(*reinterpret_cast<const MouseRecord*>(wparam));
      EXPECT_EQ(reinterpret_cast<ButtonPlus*>(lparam), &dialog.peer);
    }
  };
  dialog.RunWith([](TestDialog& d) {
    auto& button = static_cast<ButtonDialog&>(d).peer;
    d.heard.clear();
    QTest::mousePress(&button, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 6));
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
    d.EndDialog(kIdCancel);
  });
  auto heard = Describe(dialog.heard);
  // Ending the dialog may add further entries, so just the first three are compared, in order.
  ASSERT_GE(heard.size(), 3u);
  std::vector<std::string> firstThree(heard.begin(), heard.begin() + 3);
  EXPECT_EQ(firstThree, (std::vector<std::string>{"message 1031", "message 1030", "command 1003"}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].flags, kMouseKeyLeft | kMouseKeyShift);
  EXPECT_EQ(records[0].x, 5);
  EXPECT_EQ(records[0].y, 6);
  // By the release the left button is up and Shift is no longer given, which leaves no flag set.
  EXPECT_EQ(records[1].flags, 0u);
}

TEST(ButtonPlusTest, EveryMoveIsReportedAlsoWithoutAPress) {
  ButtonDialog dialog;
  int moves = 0;
  dialog.onMessage = [&](unsigned message, std::uintptr_t, std::intptr_t) {
    if (message == kMessageButtonMouseMove) ++moves;
  };
  dialog.RunWith([](TestDialog& d) {
    auto& button = static_cast<ButtonDialog&>(d).peer;
    QTest::mouseMove(&button, QPoint(3, 3));
    QTest::mouseMove(&button, QPoint(4, 4));
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    // A drag names no button as the cause of the event but the left one as held, so the event is
    // built by hand with both values.
    QMouseEvent drag(QEvent::MouseMove, QPointF(6, 6), button.mapToGlobal(QPointF(6, 6)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &drag);
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    d.EndDialog(kIdCancel);
  });
  EXPECT_GE(moves, 3);
}

TEST(ButtonPlusTest, OnClickedThatHandlesTheClickKeepsItFromTheDialog) {
  struct Swallowing : ButtonPlus {
    bool OnClicked() override { return true; }
  };
  class Dialog102 : public TestDialog {
   public:
    Dialog102() : TestDialog(102) {
      exchange = [this](DataExchange& dx) { DdxControl(dx, 1002, send); };
    }
    Swallowing send;
  } dialog;
  dialog.RunWith([](TestDialog& d) {
    d.heard.clear();
    static_cast<Dialog102&>(d).send.click();
    d.EndDialog(kIdCancel);
  });
  // The kind and number are joined without a space here, unlike in Describe, so the text to look
  // for is "command1002".
  for (const auto& h : dialog.heard) EXPECT_NE(h.what + std::to_string(h.number), "command1002");
}

TEST(StaticPlusTest, GroupBoxKeepsItsLookAndFollowsItsAnchor) {
  ButtonDialog dialog;
  dialog.onSize = [&](int cx, int cy) { dialog.frame.SizeByAnchor(cx, cy); };
  QRect before, after;
  std::string title;
  dialog.RunWith([&](TestDialog& d) {
    auto& frame = static_cast<ButtonDialog&>(d).frame;
    title = frame.GetControlText();
    EXPECT_NE(qobject_cast<QGroupBox*>(frame.Face()), nullptr);
    before = frame.geometry();
    // The anchor measures against the present size, so it is set before the resize. 18 ties the
    // top left corner to left and top, 20 the bottom right corner to right and top: 100 more
    // pixels of width go to the frame, its height stays.
    frame.SetSizeAnchor(18, 20);
    QSize client = d.ClientArea()->size();
    d.resize(d.width() + 100, d.height());
    WaitUntil([&] { return d.ClientArea()->width() == client.width() + 100; });
    after = frame.geometry();
    d.EndDialog(kIdCancel);
  });
  EXPECT_EQ(title, "ファイル送信"_sjis);
  EXPECT_EQ(after, before.adjusted(0, 0, 100, 0));
}

}  // namespace
