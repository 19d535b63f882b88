/*
 * Runs whole dialogs from their templates and checks how they end, exchange data and pass on
 * messages. RunWith opens the dialog and hands it to a lambda that acts as the user; its result is
 * the code the modal run ended with. The dialog object records commands, messages and timer ticks
 * and outlives its window, so they can be checked afterwards. The DialogPlus tests also register a
 * main window, which is shared by the whole process and has to be unset again before the next
 * test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "CodePage.h"
#include "DataExchange.h"
#include "Edit.h"
#include "LibraryMessages.h"
#include "MainWindow.h"
#include "QtTestApplication.h"
#include "TestDialog.h"

namespace {

// The address entry template with its two texts exchanged.
class EntryDialog : public TestDialog {
 public:
  EntryDialog() : TestDialog(131) {
    // The same function serves both directions: members go into the edits when the dialog opens,
    // and come back when it is left with OK.
    exchange = [this](DataExchange& dx) {
      DdxText(dx, 1011, name);
      DdxText(dx, 1012, address);
    };
  }
  std::string name = "before";
  std::string address;
};

void Type(TestDialog& d, int id, const char* text) {
  // Keys go to the inner editor of the Edit, not to the Edit itself. A failed ASSERT leaves this
  // function alone; the caller goes on.
  auto* edit = dynamic_cast<Edit*>(d.GetDlgItem(id));
  ASSERT_NE(edit, nullptr);
  QTest::keyClicks(edit->Editor(), text);
}

TEST(DialogTest, ModalRunEndsWithTheCodeOfHowItWasLeft) {
  // One way to leave the dialog. nameAfter tells whether the typed X reached the member: OK copies
  // the edits back, while the cancelling ways leave "before" as it was.
  struct Case {
    const char* name;
    std::function<void(TestDialog&)> leave;
    int result;
    const char* nameAfter;
  };
  const Case cases[] = {
      {"OK button", [](TestDialog& d) { static_cast<QPushButton*>(d.GetDlgItem(1))->click(); },
       kIdOk, "beforeX"},
      {"Enter on an edit presses the default button",
       [](TestDialog& d) {
         QTest::keyClick(dynamic_cast<Edit*>(d.GetDlgItem(1011))->Editor(), Qt::Key_Return);
       },
       kIdOk, "beforeX"},
      {"Escape",
       [](TestDialog& d) {
         QTest::keyClick(dynamic_cast<Edit*>(d.GetDlgItem(1011))->Editor(), Qt::Key_Escape);
       },
       kIdCancel, "before"},
      {"close box", [](TestDialog& d) { d.close(); }, kIdCancel, "before"},
      {"posted close request", [](TestDialog& d) { PostWindowMessage(&d, kMessageClose, 0, 0); },
       kIdCancel, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialog dialog;
    int result = dialog.RunWith([&](TestDialog& d) {
      EXPECT_EQ(d.GetDlgItemText(1011), "before");  // members moved into the edits
      Type(d, 1011, "X");
      c.leave(d);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dialog.name, c.nameAfter);
    // The window is gone once the run returns, yet the object and its members can still be read.
    EXPECT_TRUE(dialog.destroyed);
    EXPECT_FALSE(dialog.HasWindow());
  }
}

TEST(DialogTest, EnterIsTheOkCommandAlsoAfterAnotherButtonHadTheFocus) {
  // Template 102 has no default button: Enter in an edit is the OK command.
  TestDialog dialog(102);
  int result = dialog.RunWith([](TestDialog& d) {
    // The focus goes to the button first on purpose: if that made it the default button, Enter in
    // the edit would send command 1003 instead of OK.
    d.GetDlgItem(1003)->setFocus();
    auto* peerField = dynamic_cast<Edit*>(d.GetDlgItem(1004));
    ASSERT_NE(peerField, nullptr);
    peerField->Editor()->setFocus();
    QTest::keyClick(peerField->Editor(), Qt::Key_Return);
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_TRUE(std::none_of(dialog.heard.begin(), dialog.heard.end(), [](const auto& heard) {
    return heard.what == "command" && heard.number == 1003;
  }));
}

// The first run turns "before" into "before1" and stores it on OK; the second loads that and adds
// another 1. This shows that an object can open a new window after its first one was destroyed.
TEST(DialogTest, ADialogObjectRunsAgainWithItsMembers) {
  EntryDialog dialog;
  auto typeAndConfirm = [](TestDialog& d) {
    Type(d, 1011, "1");
    static_cast<QPushButton*>(d.GetDlgItem(1))->click();
  };
  EXPECT_EQ(dialog.RunWith(typeAndConfirm), kIdOk);
  EXPECT_EQ(dialog.RunWith(typeAndConfirm), kIdOk);
  EXPECT_EQ(dialog.name, "before11");
}

TEST(DialogTest, UnknownTemplateDoesNotRun) {
  TestDialog dialog(4242);
  // No window can be built for this id, so DoModal returns -1 at once instead of entering a modal
  // loop.
  EXPECT_EQ(dialog.DoModal(), -1);
}

TEST(DialogTest, KillingATimerInItsHandlerMakesItOneShot) {
  TestDialog dialog(131);
  dialog.onTimer = [](TestDialog& d, unsigned id) {
    if (id == 1000) d.KillTimer(id);
  };
  dialog.RunWith([](TestDialog& d) {
    d.SetTimer(1000, 5);
    d.SetTimer(100, 5);
    // Timer 100 serves as the clock. Both have the same interval, so by its fifth tick timer 1000
    // would have fired again had KillTimer not stopped it.
    WaitUntil([&] { return std::count(d.timerTicks.begin(), d.timerTicks.end(), 100u) >= 5; });
    d.EndDialog(kIdOk);
  });
  EXPECT_EQ(std::count(dialog.timerTicks.begin(), dialog.timerTicks.end(), 1000u), 1);
  EXPECT_GE(std::count(dialog.timerTicks.begin(), dialog.timerTicks.end(), 100u), 5);
}

TEST(DialogTest, LibraryMessagesAreDeliveredBeforeTheSendReturns) {
  TestDialog dialog(131);
  std::intptr_t seenLparam = 0;
  // This keeps just the latest lparam, so the check for 88 also relies on no later message
  // arriving here with another value.
  dialog.onMessage = [&](unsigned, std::uintptr_t, std::intptr_t lparam) { seenLparam = lparam; };
  dialog.RunWith([](TestDialog& d) {
    d.heard.clear();
    SendWindowMessage(&d, kMessageUser + 33, 77, 88);
    // The count is taken right after the call: a message that was merely queued would not be
    // recorded yet.
    EXPECT_EQ(d.heard.size(), 1u);
    d.EndDialog(kIdOk);
  });
  ASSERT_FALSE(dialog.heard.empty());
  EXPECT_EQ(dialog.heard[0].number, kMessageUser + 33);
  EXPECT_EQ(dialog.heard[0].code, 77);
  EXPECT_EQ(seenLparam, 88);
}

TEST(DialogTest, SystemMenuItemsCallOnSysCommand) {
  class MenuDialog : public TestDialog {
   public:
    MenuDialog() : TestDialog(102) {}
    std::vector<unsigned> commands;

   protected:
    void OnSysCommand(unsigned id) override { commands.push_back(id); }
  } dialog;
  dialog.RunWith([](TestDialog& d) {
    QAction* item = d.GetSystemMenu()->addAction("about");
    // The command id travels in the action's data; triggering the action hands it to OnSysCommand
    // as 16.
    item->setData(16u);
    item->trigger();
    // The menu bar of template 102 dispatches its items as commands.
    QAction* exitItem = d.GetMenu()->actions().at(0)->menu()->actions().last();
    exitItem->trigger();
    d.EndDialog(kIdOk);
  });
  EXPECT_EQ(dialog.commands, std::vector<unsigned>{16});
  bool heardExit = false;
  for (const auto& h : dialog.heard) heardExit |= h.what == "command" && h.number == 231;
  EXPECT_TRUE(heardExit);
}

// A right click reaches the widget under the mouse and, when that has no menu
// of its own, its parents up to the dialog.
void RightClick(TestDialog& d, QPoint point) {
  QWidget* target = d.childAt(point);
  // childAt gives null where no child covers the point, and then the dialog itself gets the event.
  // The event needs the position twice, relative to its target and on the screen.
  if (target == nullptr) target = &d;
  QContextMenuEvent event(QContextMenuEvent::Mouse, target->mapFrom(&d, point),
                          d.mapToGlobal(point));
  QApplication::sendEvent(target, &event);
}

TEST(DialogTest, TheSystemMenuOpensOnTheBackgroundOnlyNotOnAControl) {
  struct Case {
    const char* name;
    unsigned templateId;
    std::function<QPoint(TestDialog&)> point;  // in the dialog's coordinates
    bool opens;
  };
  auto centreOf = [](int id) {
    // The id is captured by value because the returned lambda runs long after centreOf has
    // returned.
    return [id](TestDialog& d) {
      QWidget* item = d.GetDlgItem(id);
      return item->mapTo(&d, item->rect().center());
    };
  };
  auto groupInside = [](TestDialog& d) {
    QWidget* frame = d.GetDlgItem(1009);
    // Four pixels in from the right edge, at half height, the point lies in the frame near its
    // border.
    return frame->mapTo(&d, QPoint(frame->width() - 4, frame->height() / 2));
  };
  const Case cases[] = {
      {"background", 102,
       [](TestDialog& d) {
         return d.ClientArea()->mapTo(&d, QPoint(2, d.ClientArea()->height() - 2));
       },
       true},
      {"inside a group box", 102, groupInside, true},
      {"label", 131, [](TestDialog& d) { return QPoint(d.Units().X(20), d.Units().Y(18)); }, true},
      {"button", 102, centreOf(1003), false},
      {"list", 102, centreOf(1000), false},
      {"menu bar", 102,
       [](TestDialog& d) { return d.GetMenu()->geometry().bottomRight() - QPoint(4, 4); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog dialog(c.templateId);
    dialog.RunWith([&](TestDialog& d) {
      d.GetSystemMenu()->addAction("about")->setData(16u);
      RightClick(d, c.point(d));
      // The event has been handled by now, so this expects a menu that opens without a loop of its
      // own; a blocking one would not let RightClick return.
      EXPECT_EQ(d.GetSystemMenu()->isVisible(), c.opens);
      d.GetSystemMenu()->hide();
      d.EndDialog(kIdOk);
    });
  }
}

// The close rule of the dialog base, with and without an enabled main window.
TEST(DialogPlusTest, OverAMainWindowOkEndsTheModalRun) {
  QWidget mainWindow;
  mainWindow.show();
  SetMainWindow(&mainWindow);
  EntryDialog dialog;
  // It starts as true so that the check below fails if the lambda is not run.
  bool mainEnabledInside = true;
  int result = dialog.RunWith([&](TestDialog& d) {
    // The main window is disabled while a modal dialog is over it and enabled again after the run.
    mainEnabledInside = DialogPlus::IsMainWndEnabled();
    static_cast<QPushButton*>(d.GetDlgItem(1))->click();
  });
  EXPECT_FALSE(mainEnabledInside);
  EXPECT_EQ(result, kIdOk);
  EXPECT_TRUE(DialogPlus::IsMainWndEnabled());
  // The registered window lives on the stack of this test, so the pointer must not stay behind.
  SetMainWindow(nullptr);
}

TEST(DialogPlusTest, TheMainWindowIsDestroyedByItsOwnClose) {
  TestDialog mainWindow(102);
  SetMainWindow(&mainWindow);
  std::vector<unsigned> initialised;
  // The initialisation message names the template in wparam. It arrives for the main window itself
  // first, 102, and then for the child, 131.
  mainWindow.onMessage = [&](unsigned message, std::uintptr_t wparam, std::intptr_t) {
    if (message == kMessageDialogInitialized) initialised.push_back(static_cast<unsigned>(wparam));
  };
  int result = mainWindow.RunWith([](TestDialog& d) {
    // A dialog over the main window tells it of its initialisation.
    TestDialog child(131);
    child.RunWith([](TestDialog& c) { c.EndDialog(kIdOk); });
    EXPECT_TRUE(DialogPlus::IsMainWndEnabled());
    d.close();
  });
  // Closing the main window destroys it instead of cancelling, so the run gives -1, not kIdCancel,
  // and the registration is cleared without a call from here.
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(mainWindow.destroyed);
  EXPECT_EQ(GetMainWindow(), nullptr);
  EXPECT_EQ(initialised, (std::vector<unsigned>{102, 131}));
}

TEST(DialogPlusTest, WithoutAMainWindowCancelTakesThePlatformPath) {
  TestDialog dialog(130);
  // This needs a process without a registered main window, so the tests before it must have
  // cleared theirs.
  EXPECT_FALSE(DialogPlus::IsMainWndEnabled());
  EXPECT_EQ(dialog.RunWith([](TestDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }), kIdCancel);
  EXPECT_EQ(dialog.GetTemplateId(), 130u);
}

}  // namespace
