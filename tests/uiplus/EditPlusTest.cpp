/*
 * Types into the edits of a running dialog and checks what they report and when: change and
 * composition messages, the length limit with its advance to the next control, and the input
 * method mode. A dialog class attaches the controls and records the change messages; each test
 * acts in a RunWith lambda and then reads the recording or the controls' texts. Tests that depend
 * on the focus activate the window first, and wait for a focus change before going on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>

#include "ButtonPlus.h"
#include "DataExchange.h"
#include "EditPlus.h"
#include "InputMethod.h"
#include "LibraryMessages.h"
#include "QtTestApplication.h"
#include "SjisLiteral.h"
#include "TestDialog.h"

namespace {

// The main window's template with its three edits and the button after the
// peer field in the tab order.
class EditDialog : public TestDialog {
 public:
  EditDialog() : TestDialog(102) {
    exchange = [this](DataExchange& dx) {
      DdxControl(dx, 1004, peer);
      DdxControl(dx, 1005, fileButton);
      DdxControl(dx, 1006, file);
      DdxControl(dx, 1001, chat);
    };
    // A test that assigns its own onMessage replaces this one, so changes and composed are then no
    // longer filled from here.
    onMessage = [this](unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
      if (message == kMessageEditChanged) {
        // A change message has the control's id in wparam and the EditPlus in lparam. Text and
        // focus are read during the message, because both may differ a moment later.
        auto* edit = reinterpret_cast<EditPlus*>(lparam);
        changes.push_back({static_cast<int>(wparam), edit->GetControlText(),
                           QApplication::focusWidget() == edit->Editor()});
      }
      // The assignment copies the characters, so the text can still be read after the message.
      if (message == kMessageEditComposed) composed = reinterpret_cast<const char*>(wparam);
    };
  }

  struct Change {
    int id;
    std::string text;
    bool hadFocus;
  };

  EditPlus peer;
  ButtonPlus fileButton;
  EditPlus file;
  EditPlus chat;
  std::vector<Change> changes;
  std::string composed;
};

// The cast holds because the tests here run no other dialog than an EditDialog.
EditDialog& Edits(TestDialog& d) { return static_cast<EditDialog&>(d); }

void Activate(TestDialog& d) {
  d.activateWindow();
  // focusWidget() gives null while no window of the application is active, so the focus checks
  // need this wait.
  WaitUntil([&] { return QApplication::activeWindow() == &d; });
}

TEST(EditPlusTest, EnterInTheChatInputReportsATextEndingInALineFeed) {
  EditDialog dialog;
  int result = dialog.RunWith([](TestDialog& d) {
    auto& chat = Edits(d).chat;
    Activate(d);
    chat.setFocus();
    QTest::keyClicks(chat.Editor(), "hi");
    QTest::keyClick(chat.Editor(), Qt::Key_Return);
    d.EndDialog(kIdCancel);
  });
  EXPECT_EQ(result, kIdCancel);  // Enter stayed in the chat input
  ASSERT_FALSE(dialog.changes.empty());
  const auto& last = dialog.changes.back();
  EXPECT_EQ(last.id, 1001);
  EXPECT_EQ(last.text, "hi\r\n");
}

TEST(EditPlusTest, ClearingTheChatInputFromItsChangeMessageIsSafe) {
  EditDialog dialog;
  std::vector<std::string> sent;
  dialog.onMessage = [&](unsigned message, std::uintptr_t wparam, std::intptr_t) {
    if (message != kMessageEditChanged || wparam != 1001) return;
    std::string text = dialog.chat.GetControlText();
    // Clearing the input is a change too and can bring a message with an empty text. The empty
    // check ends it there, and back() must not be called on an empty string.
    if (!text.empty() && text.back() == '\n') {
      sent.push_back(text);
      dialog.chat.SetControlText("");
    }
  };
  dialog.RunWith([](TestDialog& d) {
    auto& chat = Edits(d).chat;
    Activate(d);
    chat.setFocus();
    QTest::keyClicks(chat.Editor(), "one");
    QTest::keyClick(chat.Editor(), Qt::Key_Enter);
    // The second text must arrive as "two\r\n" alone; a line break put in after the clearing would
    // show up in front of it.
    QTest::keyClicks(chat.Editor(), "two");
    QTest::keyClick(chat.Editor(), Qt::Key_Return);
    d.EndDialog(kIdCancel);
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"one\r\n", "two\r\n"}));
  EXPECT_EQ(dialog.chat.GetWindowText(), "");
}

TEST(EditPlusTest, ReachingTheLimitReportsTheChangeThenAdvances) {
  EditDialog dialog;
  QWidget* focusAfter = nullptr;
  dialog.RunWith([&](TestDialog& d) {
    auto& peer = Edits(d).peer;
    Activate(d);
    peer.SetLimitText(5);
    peer.setFocus();
    QTest::keyClicks(peer.Editor(), "abcd");
    // An advance that was already queued would run here, so four characters out of five are shown
    // to keep the focus.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), peer.Editor());
    QTest::keyClicks(peer.Editor(), "e");
    WaitUntil([&] { return QApplication::focusWidget() != peer.Editor(); });
    focusAfter = QApplication::focusWidget();
    d.EndDialog(kIdCancel);
  });
  EXPECT_EQ(focusAfter, &dialog.fileButton);
  // Five keys give five messages. The last one already holds the whole text but was sent while the
  // edit had the focus, so the parent hears of the change before the advance.
  ASSERT_EQ(dialog.changes.size(), 5u);
  EXPECT_EQ(dialog.changes.back().text, "abcde");
  EXPECT_TRUE(dialog.changes.back().hadFocus);  // the message came before the advance
}

TEST(EditPlusTest, TypingPastTheLimitIsRefused) {
  EditDialog dialog;
  dialog.RunWith([](TestDialog& d) {
    auto& file = Edits(d).file;
    file.SetLimitText(3);
    // With the advance off, filling the edit does not move the focus, and the fourth key tests
    // nothing but the limit.
    file.autoAdvance = false;
    QTest::keyClicks(file.Editor(), "abcd");
    d.EndDialog(kIdCancel);
  });
  EXPECT_EQ(dialog.file.GetWindowText(), "abc");
}

TEST(EditPlusTest, SetControlTextNeverAdvancesAndFocusLossTruncates) {
  EditDialog dialog;
  bool advanced = true;
  dialog.RunWith([&](TestDialog& d) {
    auto& peer = Edits(d).peer;
    Activate(d);
    peer.SetLimitText(5);
    peer.setFocus();
    WaitUntil([&] { return peer.Editor()->hasFocus(); });
    // Setting the text from code may exceed the limit: eight characters stay in place until the
    // edit loses the focus, which cuts them to five.
    peer.SetControlText("abcdefgh");
    QCoreApplication::processEvents();
    // An advance might come late, so it gets a little time before the focus is looked at.
    QTest::qWait(20);
    advanced = QApplication::focusWidget() != peer.Editor();
    EXPECT_EQ(peer.GetControlText(), "abcdefgh");
    Edits(d).fileButton.setFocus();
    WaitUntil([&] { return !peer.Editor()->hasFocus(); });
    d.EndDialog(kIdCancel);
  });
  EXPECT_FALSE(advanced);
  EXPECT_EQ(dialog.peer.GetControlText(), "abcde");
  // The change message of SetControlText arrived too.
  ASSERT_FALSE(dialog.changes.empty());
  EXPECT_EQ(dialog.changes.front().text, "abcdefgh");
}

TEST(EditPlusTest, TruncationKeepsDoubleByteCharactersWhole) {
  EditDialog dialog;
  dialog.RunWith([](TestDialog& d) {
    auto& peer = Edits(d).peer;
    Activate(d);
    peer.SetLimitText(5);
    peer.setFocus();
    WaitUntil([&] { return peer.Editor()->hasFocus(); });
    // The limit counts bytes. Three characters take six, and a cut at five would leave the first
    // half of the third, so the text shrinks to two characters, four bytes.
    peer.SetControlText("あいう"_sjis);
    Edits(d).fileButton.setFocus();
    WaitUntil([&] { return !peer.Editor()->hasFocus(); });
    d.EndDialog(kIdCancel);
  });
  EXPECT_EQ(dialog.peer.GetControlText(), "あい"_sjis);
}

TEST(EditPlusTest, InputMethodModeIsAppliedOnEveryFocusGain) {
  EditDialog dialog;
  // Mode 2 opens the input method on focus and mode 1 closes it. They are set before the run so
  // that the first focus gain finds them.
  dialog.chat.imeMode = 2;
  dialog.peer.imeMode = 1;
  dialog.RunWith([](TestDialog& d) {
    auto& e = Edits(d);
    Activate(d);
    e.chat.setFocus();
    WaitUntil([&] { return e.chat.Editor()->hasFocus(); });
    EXPECT_TRUE(IsInputMethodOpen(e.chat.Editor()));
    EXPECT_EQ(GetConversionStatus(e.chat.Editor()).conversion, 0x49u);
    // Switched off while typing elsewhere, it is open again on the next focus gain.
    CloseInputMethod(e.chat.Editor());
    e.peer.setFocus();
    WaitUntil([&] { return e.peer.Editor()->hasFocus(); });
    EXPECT_FALSE(IsInputMethodOpen(e.peer.Editor()));
    e.chat.setFocus();
    WaitUntil([&] { return e.chat.Editor()->hasFocus(); });
    EXPECT_TRUE(IsInputMethodOpen(e.chat.Editor()));
    d.EndDialog(kIdCancel);
  });
}

TEST(EditPlusTest, FinishedCompositionIsReportedBeforeItIsInserted) {
  EditDialog dialog;
  std::string textWhenReported = "unset";
  // This handler takes the place of the dialog's own, so it has to store the composed text itself.
  // It also reads the edit during the message: an empty text proves that the insertion comes
  // afterwards.
  dialog.onMessage = [&](unsigned message, std::uintptr_t wparam, std::intptr_t) {
    if (message == kMessageEditComposed) {
      dialog.composed = reinterpret_cast<const char*>(wparam);
      textWhenReported = dialog.chat.GetControlText();
    }
  };
  dialog.RunWith([](TestDialog& d) {
    auto& chat = Edits(d).chat;
    QInputMethodEvent event;
    event.setCommitString(QString::fromUtf8("日本語"));
    // The event goes straight to the editor, so the test needs neither an active window nor a real
    // input method.
    QCoreApplication::sendEvent(chat.Editor(), &event);
    d.EndDialog(kIdCancel);
  });
  EXPECT_EQ(dialog.composed, "日本語"_sjis);
  EXPECT_EQ(textWhenReported, "");
  EXPECT_EQ(dialog.chat.GetControlText(), "日本語"_sjis);
}

TEST(EditPlusTest, ChangesOfAnEditPlusNeverReachTheDialogAsCommands) {
  EditDialog dialog;
  dialog.RunWith([](TestDialog& d) {
    // Entries from the opening are dropped, so what is left comes from the text change and the
    // closing.
    d.heard.clear();
    Edits(d).file.SetControlText("x");
    d.EndDialog(kIdCancel);
  });
  for (const auto& h : dialog.heard) EXPECT_NE(h.what, "command") << h.number;
}

TEST(EditPlusTest, DefaultLimitIsThePlatformsSize) {
  // No dialog is attached here: the defaults must hold in a freshly constructed object.
  EditPlus edit;
  EXPECT_EQ(edit.GetLimitText(), Edit::kDefaultLimit);
  EXPECT_EQ(edit.imeMode, 0);
  EXPECT_TRUE(edit.autoAdvance);
}

}  // namespace
