/*
 * Runs the main window against a fake mail network to check how it starts and how it closes. The
 * start-up tests store empty settings and answer the settings dialog from handlers set up before
 * it opens, then look at the polling, the boxes and the settings file. The closing tests put text
 * into the chat input, close the window in several ways and compare the question asked and the
 * outcome. A last fixture swaps in the real clock, so that the time a close takes with a live poll
 * thread can be measured.
 */
#include <QSettings>
#include <QTest>
#include <chrono>

#include "AppProfile.h"
#include "ExchangeKind.h"
#include "FileBytes.h"
#include "FirstInputDlg.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts with empty settings stored, so that the window has to ask for them.
class StartUpTest : public MainWindowTest {
 protected:
  // The empty settings go in after the base set-up, so they are what the window finds. The file is
  // read back only then, which makes the stored bytes the state that a cancelled dialog must
  // leave.
  void SetUp() override {
    MainWindowTest::SetUp();
    SaveSettings({});
    stored = ReadBytes((StartPath() / "address.xml").string());
  }
  // Writes the five text fields and nothing else; whatever else the dialog holds stays as it was
  // opened.
  void Fill(FirstInputDlg& dialog, const MailSettings& s) {
    dialog.SetDlgItemText(1013, s.smtp);
    dialog.SetDlgItemText(1015, s.pop);
    dialog.SetDlgItemText(1012, s.email);
    dialog.SetDlgItemText(1016, s.user);
    dialog.SetDlgItemText(1014, s.pass);
  }
  std::string stored;
};

TEST_F(StartUpTest, EmptySettingsAskUntilValidThenSaveAndStartPolling) {
  // Just the POP server name is wrong, so the second dialog needs a single correction and the
  // other entries must survive the rejection.
  MailSettings invalid = kAliceSettings;
  invalid.pop = "pop";
  std::vector<std::string> reopenedWith;
  Run(
      [&] {
        // The handler is registered before the dialog exists and runs once it is open. It
        // registers the next handler after its own OK, so that one meets the dialog that the
        // rejected name brings back.
        WhenModal<FirstInputDlg>([&](FirstInputDlg& dialog) {
          EXPECT_EQ(dialog.parentWidget(), window.get());
          EXPECT_FALSE(PollingStarted());
          Fill(dialog, invalid);
          dialog.DispatchCommand(kIdOk, 0);
          WhenModal<FirstInputDlg>([&](FirstInputDlg& again) {
            reopenedWith.push_back(again.GetDlgItemText(1015));
            again.SetDlgItemText(1015, kAliceSettings.pop);
            again.DispatchCommand(kIdOk, 0);
          });
        });
        ASSERT_TRUE(WaitUntil([&] { return PollingStarted(); }, 10000));
      },
      true);
  // The warning of the password in clear comes once the settings are usable.
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{Sjis("初期設定を行ってください。"),
                                      Sjis("POPサーバー名称が正しくありません。"),
                                      Sjis("暗号化が「なし」なので、POP3のパスワードは暗号化されず"
                                           "にPOP3サーバー 127.0.0.1 に送られます。")}));
  // One entry means the dialog came back once, and its text shows that the rejected name is kept
  // for correction.
  EXPECT_EQ(reopenedWith, std::vector<std::string>{"pop"});
  MailSettings saved = LoadSettings();
  EXPECT_EQ(saved.pop, kAliceSettings.pop);
  // The password was typed into the first dialog only, so finding it here proves that the rejected
  // round lost no input.
  EXPECT_EQ(saved.pass, kAliceSettings.pass);
  EXPECT_EQ(network.Fetches().front().account, kAlice);
}

TEST_F(StartUpTest, CancelClosesTheWindowWithoutPollingOrWriting) {
  Run(
      [&] {
        // All fields hold valid values before the cancel, so it is the cancel alone that keeps
        // them from being saved or used.
        WhenModal<FirstInputDlg>([&](FirstInputDlg& dialog) {
          Fill(dialog, kAliceSettings);
          dialog.DispatchCommand(kIdCancel, 0);
        });
        ASSERT_TRUE(WaitUntil([&] { return !window->HasWindow(); }));
      },
      true);
  EXPECT_TRUE(window->GetEngine().Stopping());
  EXPECT_TRUE(network.Fetches().empty());
  // Comparing bytes instead of loaded settings also catches a file that was rewritten with equal
  // values.
  EXPECT_EQ(ReadBytes((StartPath() / "address.xml").string()), stored);
}

// Relies on the settings and the peer that the base fixture provides; the empty box list shows
// that neither a question nor a warning came up.
TEST_F(MainWindowTest, ValidSettingsStartPollingWithoutAskingAndPeersAreKnown) {
  Run([&] {
    EXPECT_EQ(window->GetEngine().KnownPeers(), StringArray{kBob});
    EXPECT_EQ(window->GetEngine().Settings().smtp, kAliceSettings.smtp);
  });
  EXPECT_TRUE(boxes.Texts().empty());
}

// Escape once ended the program at once and lost what the chat input held;
// with an empty input it still ended the program unasked.
TEST_F(MainWindowTest, ClosingWithADraftInTheChatInputAndEscapeAskFirst) {
  const std::string draftQuestion =
      Sjis("送信していないメッセージがあります。\n終了してもよろしいですか？");
  const std::string escapeQuestion = Sjis("Quillcourierを終了してもよろしいですか？");
  struct Case {
    const char* name;
    std::string draft;
    std::function<void(CQuillcourierDlg&)> close;
    int answer;
    std::string question;  // none when empty
    bool closed;
  };
  // The key goes to the editor inside the chat control, where the focus is while a user types, and
  // not to the window itself.
  auto escape = [](CQuillcourierDlg& w) {
    QWidget* chat = dynamic_cast<EditPlus*>(w.GetDlgItem(1001))->Editor();
    QTest::keyClick(chat, Qt::Key_Escape);
  };
  // Blanks do not count as a draft: with two spaces Escape asks the plain question and the close
  // box asks nothing, while a single "x" is enough for the draft question.
  const Case cases[] = {
      {"escape, then cancel", "half a li", escape, kIdCancel, draftQuestion, false},
      {"close box, then OK", "half a li", [](CQuillcourierDlg& w) { w.close(); }, kIdOk,
       draftQuestion, true},
      {"exit item, then cancel", "x", [](CQuillcourierDlg& w) { w.DispatchCommand(231, 0); },
       kIdCancel, draftQuestion, false},
      {"escape with only blanks, then cancel", "  ", escape, kIdCancel, escapeQuestion, false},
      {"escape with an empty input, then OK", "", escape, kIdOk, escapeQuestion, true},
      {"close box with only blanks", "  ", [](CQuillcourierDlg& w) { w.close(); }, kIdOk, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a window of its own, as some cases close theirs.
    window = std::make_unique<CQuillcourierDlg>(
        notices, ExchangeParts{.network = &network, .clock = &clock});
    boxes.Clear();
    // Set before the close, because the box is asked and answered inside that call.
    boxes.SetAnswer(c.answer);
    bool closed = false;
    Run([&] {
      Edit(1001).SetControlText(c.draft);
      c.close(*window);
      // Read right after the call, so a close that merely got scheduled would count as not closed.
      closed = !window->HasWindow();
      if (!closed) {
        // A refused close must leave both the draft and the engine as they were.
        EXPECT_EQ(Edit(1001).GetControlText(), c.draft);
        EXPECT_FALSE(window->GetEngine().Stopping());
        // Emptied so that a later close of this window finds no draft to ask about.
        Edit(1001).SetControlText("");
      }
    });
    EXPECT_EQ(closed, c.closed);
    std::vector<MessageBoxRecorder::Entry> asked = boxes.Entries();
    EXPECT_EQ(asked.size(), c.question.empty() ? 0u : 1u);
    // The size check above does not stop the test, so this guards the access to the first entry.
    if (!c.question.empty() && !asked.empty()) {
      EXPECT_EQ(asked[0].text, c.question);
      EXPECT_EQ(asked[0].type, kMessageBoxOkCancel | kMessageBoxQuestion);
    }
  }
}

// The real clock: the poll thread sleeps out its second between rounds.
class CloseTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // Replaces the window of the base fixture with one that runs on the real clock.
    window = std::make_unique<CQuillcourierDlg>(
        notices, ExchangeParts{.network = &network, .clock = &systemClock});
  }
  SystemClock systemClock;
};

TEST_F(CloseTest, EscapeStopsThePollThreadWithinTheBoundAndStoresTheWindowState) {
  Clock::duration closing{};
  Run([&] {
    // Several fetches show that the poll thread is well into its rounds before the close
    // interrupts it.
    ASSERT_TRUE(WaitUntil([&] { return network.Fetches().size() >= 4; }));
    // A width chosen here can be recognised in the profile after the close.
    EventList().SetColumnWidth(2, 123);
    Clock::time_point start = Clock::now();
    // The key click returns when the key has been handled, so the measured time covers the whole
    // close.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    closing = Clock::now() - start;
  });
  EXPECT_TRUE(window->GetEngine().Stopping());
  EXPECT_TRUE(window->PollThreadEnded());
  // The bound leaves room for one full second of the poll thread's sleep and the rest of the
  // close.
  EXPECT_LE(closing, std::chrono::milliseconds(2500));
  QSettings profile(QString::fromStdString(ProfilePath().string()), QSettings::IniFormat);
  EXPECT_EQ(profile.value("ListCtrl_1000/Col2").toString(), "123");
  // Only the presence of the position is checked, not its value.
  EXPECT_TRUE(profile.contains("CQuillcourierDlgTest/rcNormalPosition.left"));
}

}  // namespace
