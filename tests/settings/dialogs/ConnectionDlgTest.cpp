/*
 * Drives the dialog for ports, encryption and the receiving protocol by clicks and key presses,
 * and compares what it shows with what it hands back. A test usually gives the dialog a
 * MailSettings and passes RunModal a callback that works the controls and closes the dialog by OK
 * or Cancel. Afterwards it looks at the result, the dialog's settings member and the message boxes
 * in boxes_. Two tests open the dialog from the settings dialog instead, which takes a second
 * callback for the nested window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "CodePage.h"
#include "ConnectionDlg.h"
#include "DialogFixture.h"
#include "EditPlus.h"
#include "FileBytes.h"
#include "FirstInputDlg.h"
#include "QtTestApplication.h"

namespace {

constexpr int kSmtpButtons[] = {1020, 1021, 1022};  // none, STARTTLS, SSL/TLS
// The POP3 and IMAP buttons follow the order of the SMTP ones, and the tests index by it: 0 is
// none, 1 STARTTLS, 2 SSL/TLS.
constexpr int kPopButtons[] = {1030, 1031, 1032};
constexpr int kImapButtons[] = {1050, 1051, 1052};
constexpr int kReceiveButtons[] = {1054, 1055};  // POP3, IMAP
constexpr int kPopPortEdit = 1033;
constexpr int kImapPortEdit = 1053;

// The id must belong to an EditPlus with a QLineEdit inside. Text, echo mode and enabled state are
// read from that inner editor, which is also the widget that takes the key presses.
QLineEdit& EditorOf(Dialog& dialog, int id) {
  auto* edit = dynamic_cast<EditPlus*>(dialog.GetDlgItem(id));
  EXPECT_NE(edit, nullptr);
  auto* editor = qobject_cast<QLineEdit*>(edit->Editor());
  EXPECT_NE(editor, nullptr);
  return *editor;
}

// The new text arrives as key events, as from a user, so whatever the dialog does on typing takes
// place. An empty text leaves the edit cleared.
void Retype(Dialog& dialog, int id, const char* text) {
  EditorOf(dialog, id).clear();
  QTest::keyClicks(&EditorOf(dialog, id), text);
}

// Which of the three buttons are pressed in, as "100" for the first.
std::string Pressed(Dialog& dialog, const int (&buttons)[3]) {
  std::string pressed;
  for (int id : buttons) pressed += ButtonOf(dialog, id).isChecked() ? '1' : '0';
  return pressed;
}

// Both SMTP and POP3 are encrypted, so OK on these settings brings no warning until a test
// switches one to none. The IMAP fields keep their defaults, port 143 without encryption, and
// there is no separate SMTP password.
MailSettings Account() {
  MailSettings account{"smtp.example.jp", "pop.example.jp", "me@example.jp", "me", "secret"};
  account.smtpPort = 587;
  account.smtpSecurity = MailSecurity::StartTls;
  account.smtpUser = "me@example.jp";
  account.popPort = 995;
  account.popSecurity = MailSecurity::Tls;
  account.caFile = "/etc/ssl/own-ca.pem";
  account.pollSeconds = 30;
  return account;
}

// The POP3 details of Account stay filled in underneath, so a test can see that they survive while
// IMAP is in use.
MailSettings ImapAccount() {
  MailSettings account = Account();
  account.receive = MailReceive::Imap;
  account.imapPort = 993;
  account.imapSecurity = MailSecurity::Tls;
  return account;
}

// Which of the receiving protocol's controls take input, as "1111" for the
// three security buttons and the port edit of POP3, then the same of IMAP.
std::string Enabled(Dialog& dialog) {
  std::string enabled;
  for (const std::vector<int>& buttons :
       {std::vector<int>(std::begin(kPopButtons), std::end(kPopButtons)),
        std::vector<int>(std::begin(kImapButtons), std::end(kImapButtons))}) {
    if (!enabled.empty()) enabled += ' ';
    for (int id : buttons) enabled += ButtonOf(dialog, id).isEnabled() ? '1' : '0';
    // The first button of a group tells which protocol it is and so which port edit belongs to it.
    // With POP3 in use the whole string is "1111 0000".
    const int port = buttons.front() == kPopButtons[0] ? kPopPortEdit : kImapPortEdit;
    enabled += EditorOf(dialog, port).isEnabled() ? '1' : '0';
  }
  return enabled;
}

// "10" means POP3 is chosen, "01" IMAP.
std::string PressedReceive(Dialog& dialog) {
  std::string pressed;
  for (int id : kReceiveButtons) pressed += ButtonOf(dialog, id).isChecked() ? '1' : '0';
  return pressed;
}

using ConnectionDlgTest = DialogTest;

TEST_F(ConnectionDlgTest, ShowsTheSettingsAndASecurityPresetsItsPort) {
  ConnectionDlg dialog(Account());
  int result = RunModal(dialog, [&] {
    EXPECT_EQ(Pressed(dialog, kSmtpButtons), "010");
    EXPECT_EQ(Pressed(dialog, kPopButtons), "001");
    EXPECT_EQ(EditorOf(dialog, 1023).text(), "587");
    EXPECT_EQ(EditorOf(dialog, 1024).text(), "me@example.jp");
    EXPECT_EQ(EditorOf(dialog, 1025).echoMode(), QLineEdit::Password);
    EXPECT_EQ(EditorOf(dialog, 1033).text(), "995");
    EXPECT_EQ(EditorOf(dialog, 1034).text(), "30");
    EXPECT_EQ(EditorOf(dialog, 1040).text(), "/etc/ssl/own-ca.pem");
    struct Pick {
      int button;
      int portEdit;
      const char* port;
    };
    // Account starts with STARTTLS for SMTP and SSL/TLS for POP3, so the first click in each group
    // is a real change. POP3 uses 110 both without encryption and with STARTTLS; only SSL/TLS
    // moves it to 995.
    for (Pick pick : {Pick{1022, 1023, "465"}, Pick{1020, 1023, "25"}, Pick{1021, 1023, "587"},
                      Pick{1031, 1033, "110"}, Pick{1030, 1033, "110"}, Pick{1032, 1033, "995"}}) {
      ButtonOf(dialog, pick.button).click();
      EXPECT_EQ(EditorOf(dialog, pick.portEdit).text(), pick.port) << pick.button;
    }
    ButtonOf(dialog, 1022).click();
    ButtonOf(dialog, 1031).click();
    EXPECT_EQ(Pressed(dialog, kSmtpButtons), "001");
    EXPECT_EQ(Pressed(dialog, kPopButtons), "010");
    // The port is typed after the button is clicked, because the click overwrites it: 1031 puts
    // 110 there, then 1110 replaces it. SMTP keeps the preset 465.
    Retype(dialog, 1033, "1110");
    Retype(dialog, 1034, "120");
    ButtonOf(dialog, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  MailSettings expected = Account();
  expected.smtpPort = 465;
  expected.smtpSecurity = MailSecurity::Tls;
  expected.popPort = 1110;
  expected.popSecurity = MailSecurity::StartTls;
  expected.pollSeconds = 120;
  EXPECT_EQ(dialog.settings, expected);
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(ConnectionDlgTest, ShowsReadingByImapAndGreysOutTheControlsOfTheProtocolNotChosen) {
  ConnectionDlg dialog(ImapAccount());
  RunModal(dialog, [&] {
    EXPECT_EQ(PressedReceive(dialog), "01");
    EXPECT_EQ(Pressed(dialog, kImapButtons), "001");
    EXPECT_EQ(Pressed(dialog, kPopButtons), "001");
    EXPECT_EQ(EditorOf(dialog, kImapPortEdit).text(), "993");
    EXPECT_EQ(EditorOf(dialog, kPopPortEdit).text(), "995");
    EXPECT_EQ(Enabled(dialog), "0000 1111");
    // The same button again keeps the choice; greyed buttons take no click.
    struct Step {
      int click;
      const char* receive;
      const char* enabled;
    };
    // The steps build on one another. Clicking none for IMAP while POP3 is chosen, or for POP3
    // while IMAP is chosen, must change nothing.
    for (Step step :
         {Step{kReceiveButtons[0], "10", "1111 0000"}, Step{kReceiveButtons[0], "10", "1111 0000"},
          Step{kImapButtons[0], "10", "1111 0000"}, Step{kReceiveButtons[1], "01", "0000 1111"},
          Step{kPopButtons[0], "01", "0000 1111"}}) {
      ButtonOf(dialog, step.click).click();
      EXPECT_EQ(PressedReceive(dialog), step.receive) << step.click;
      EXPECT_EQ(Enabled(dialog), step.enabled) << step.click;
    }
    // Had a greyed button taken its click, one of these would read "100" and the POP3 port would
    // have gone to 110.
    EXPECT_EQ(Pressed(dialog, kImapButtons), "001");
    EXPECT_EQ(Pressed(dialog, kPopButtons), "001");
    EXPECT_EQ(EditorOf(dialog, kPopPortEdit).text(), "995") << "shown while greyed";
    // Room for a title bar and a desktop panel on a 1024 x 768 screen.
    EXPECT_LE(dialog.width(), 1024);
    // Leaves the dialog at most 704 pixels of height.
    EXPECT_LE(dialog.height() + 32 + 32, 768) << dialog.height();
    ButtonOf(dialog, kIdCancel).click();
  });
}

TEST_F(ConnectionDlgTest, ChoosingTheReceivingProtocolPresetsItsPortsAndOkKeepsTheChoice) {
  ConnectionDlg toImap(Account());
  int result = RunModal(toImap, [&] {
    ButtonOf(toImap, kReceiveButtons[1]).click();
    EXPECT_EQ(EditorOf(toImap, kImapPortEdit).text(), "143") << "the stored default";
    // The POP3 port is checked after each click as well, since an IMAP button may preset only the
    // IMAP port. It stays 995 throughout.
    for (auto [button, port] :
         {std::pair{kImapButtons[2], "993"}, std::pair{kImapButtons[0], "143"},
          std::pair{kImapButtons[1], "143"}}) {
      ButtonOf(toImap, button).click();
      EXPECT_EQ(EditorOf(toImap, kImapPortEdit).text(), port) << button;
      EXPECT_EQ(EditorOf(toImap, kPopPortEdit).text(), "995") << button;
    }
    EXPECT_EQ(Pressed(toImap, kImapButtons), "010");
    // Typed last, so that no preset overwrites it.
    Retype(toImap, kImapPortEdit, "1143");
    ButtonOf(toImap, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  MailSettings expected = Account();
  expected.receive = MailReceive::Imap;
  expected.imapPort = 1143;
  expected.imapSecurity = MailSecurity::StartTls;
  EXPECT_EQ(toImap.settings, expected);

  // Back to POP3, the IMAP details stay for a later change of mind.
  ConnectionDlg toPop3(ImapAccount());
  result = RunModal(toPop3, [&] {
    ButtonOf(toPop3, kReceiveButtons[0]).click();
    ButtonOf(toPop3, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  // Only receive differs: port 993 and SSL/TLS for IMAP are handed back although their controls
  // were greyed at OK.
  expected = ImapAccount();
  expected.receive = MailReceive::Pop3;
  EXPECT_EQ(toPop3.settings, expected);
  EXPECT_TRUE(boxes_.Texts().empty());
}

// The password goes in clear to the receiving server only by the protocol in use.
TEST_F(ConnectionDlgTest, OkWarnsOfAPasswordInClearByTheProtocolInUse) {
  // The IMAP server is named by the host in the pop field, so the expected text holds
  // pop.example.jp.
  const std::string toImap = Sjis(
      "暗号化が「なし」なので、SMTPと共通のパスワードが暗号化されずにIMAPサーバー pop.example.jp "
      "に送られます。");
  struct Case {
    const char* name;
    std::vector<int> clicks;
    MailReceive receive;
    std::vector<std::string> warnings;
  };
  // The order of the clicks matters, because a greyed button takes none: POP3 is set to none
  // before IMAP is chosen, and IMAP to none only after it. In the last case POP3 still has its
  // SSL/TLS from Account, so nothing goes out in clear.
  const Case cases[] = {
      {"IMAP in clear", {kReceiveButtons[1], kImapButtons[0]}, MailReceive::Imap, {toImap}},
      {"POP3 in clear while reading by IMAP",
       {kPopButtons[0], kReceiveButtons[1], kImapButtons[1]},
       MailReceive::Imap,
       {}},
      {"IMAP in clear while reading by POP3",
       {kReceiveButtons[1], kImapButtons[0], kReceiveButtons[0]},
       MailReceive::Pop3,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture starts afresh once per test, not per case, so the boxes of the case before are
    // dropped here.
    boxes_.Clear();
    ConnectionDlg dialog(Account());
    int result = RunModal(dialog, [&] {
      for (int id : c.clicks) ButtonOf(dialog, id).click();
      ButtonOf(dialog, kIdOk).click();
    });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(dialog.settings.receive, c.receive);
    EXPECT_EQ(boxes_.Texts(), c.warnings);
  }
}

// Only the port of the protocol in use can be typed, so only that one is checked.
TEST_F(ConnectionDlgTest, OkChecksThePortOfTheReceivingProtocolInUse) {
  ConnectionDlg dialog(Account());
  int result = RunModal(dialog, [&] {
    // Typed while the POP3 edit is still enabled; the next click greys it with the unreadable text
    // inside.
    Retype(dialog, kPopPortEdit, "pop");
    ButtonOf(dialog, kReceiveButtons[1]).click();
    ButtonOf(dialog, kImapButtons[2]).click();
    Retype(dialog, kImapPortEdit, "99999");
    ButtonOf(dialog, kIdOk).click();
    // Still open, so OK was refused: 99999 is above the highest port, 65535.
    EXPECT_TRUE(dialog.isVisible());
    Retype(dialog, kImapPortEdit, "993");
    ButtonOf(dialog, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  // A single box shows that the unreadable POP3 port was neither checked nor reported.
  EXPECT_EQ(boxes_.Texts(),
            (std::vector<std::string>{Sjis("IMAPのポート番号が正しくありません。")}));
  EXPECT_EQ(dialog.settings.imapPort, 993);
  EXPECT_EQ(dialog.settings.popPort, 995) << "the unreadable one stays as it was";
}

// What the window does with the dialog: load, show, save.
TEST_F(ConnectionDlgTest, AFileFromBeforeImapShowsPop3AndKeepsItsElementsUnlessChanged) {
  const std::string older =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<address><my><smtp>s.x</smtp>"
      "<pop>p.x</pop><email>a@x</email><user>a</user><pass></pass><popport>995</popport>"
      "<popsecurity>tls</popsecurity></my></address>";
  for (bool chooseImap : {false, true}) {
    SCOPED_TRACE(chooseImap ? "IMAP chosen" : "unchanged");
    WriteBytes(SettingsFilePath(), older);
    ConnectionDlg dialog(LoadSettings());
    int result = RunModal(dialog, [&] {
      EXPECT_EQ(PressedReceive(dialog), "10");
      EXPECT_EQ(Enabled(dialog), "1111 0000");
      // The file says nothing of IMAP, so its controls show the defaults, none and 143.
      EXPECT_EQ(Pressed(dialog, kImapButtons), "100");
      EXPECT_EQ(EditorOf(dialog, kImapPortEdit).text(), "143");
      if (chooseImap) ButtonOf(dialog, kReceiveButtons[1]).click();
      ButtonOf(dialog, kIdOk).click();
    });
    ASSERT_EQ(result, kIdOk);
    SaveSettings(dialog.settings);
    const std::string saved = ReadBytes(SettingsFilePath());
    // Choosing IMAP adds the receive element alone. Port 143 and no encryption are what absence
    // means, so neither imapport nor imapsecurity may appear, and "<imap" would match both.
    EXPECT_EQ(saved.find("<receive>imap</receive>") != std::string::npos, chooseImap);
    EXPECT_EQ(saved.find("<receive>") != std::string::npos, chooseImap);
    EXPECT_EQ(saved.find("<imap"), std::string::npos);
    EXPECT_EQ(LoadSettings(), dialog.settings);
  }
}

// A server's LOGIN-DELAY once made chat take seconds while the dialog said 1.
TEST_F(ConnectionDlgTest, ShowsTheIntervalThatHoldsAndWhenTheServersDelayIsLongerWhy) {
  struct Case {
    const char* name;
    std::uint32_t loginDelay;  // ms
    const char* typed;         // nothing: the stored 30 s
    const char* shown;
  };
  // The interval that holds is the longer of the setting and the server's delay in whole seconds,
  // rounded up: 9500 ms against 2 s gives 10 s. The reason is added only when the delay is
  // strictly longer, so 10 s against 10 s shows none. Without a readable number the line stays
  // empty.
  const Case cases[] = {
      {"no delay", 0, nullptr, "実際の受信間隔は 30 秒です。"},
      {"a delay below the setting", 10000, nullptr, "実際の受信間隔は 30 秒です。"},
      {"a longer delay", 10000, "1",
       "実際の受信間隔は 10 秒です。POP3サーバーがログインの間隔 (LOGIN-DELAY) に 10 "
       "秒を求めています。"},
      {"part of a second rounds up", 9500, "2",
       "実際の受信間隔は 10 秒です。POP3サーバーがログインの間隔 (LOGIN-DELAY) に 10 "
       "秒を求めています。"},
      {"the same as the setting", 10000, "10", "実際の受信間隔は 10 秒です。"},
      {"no number typed", 10000, "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionDlg dialog(Account());
    // Given before the dialog runs, so that the first text shown already takes the delay into
    // account.
    dialog.loginDelay = c.loginDelay;
    std::string shown;
    RunModal(dialog, [&] {
      if (c.typed != nullptr) Retype(dialog, 1034, c.typed);
      // Dialog texts are Shift_JIS and the expected ones UTF-8, hence the conversion. It is read
      // before Cancel, while the dialog is still open.
      shown = SjisToUtf8(dialog.GetDlgItemText(1035));
      ButtonOf(dialog, kIdCancel).click();
    });
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(ConnectionDlgTest, OkRefusesABadPortOrPollPeriodAndWarnsOfAPasswordInClear) {
  ConnectionDlg dialog(Account());
  int result = RunModal(dialog, [&] {
    // Zero, one above the limit, a fraction, a negative number and nothing at all: each OK is
    // refused with one box, which makes the five equal messages below.
    for (const char* seconds : {"0", "3601", "1.5", "-1", ""}) {
      Retype(dialog, 1034, seconds);
      ButtonOf(dialog, kIdOk).click();
      EXPECT_TRUE(dialog.isVisible()) << seconds;
    }
    // The period is now valid at its upper limit, so the next refusal can only come from the SMTP
    // port.
    Retype(dialog, 1034, "3600");
    Retype(dialog, 1023, "70000");
    ButtonOf(dialog, kIdOk).click();
    EXPECT_TRUE(dialog.isVisible());
    Retype(dialog, 1023, "25");
    Retype(dialog, 1033, "pop");
    ButtonOf(dialog, kIdOk).click();
    EXPECT_TRUE(dialog.isVisible());
    Retype(dialog, 1033, "110");
    // With no encryption and an SMTP password of its own, the last OK warns but still closes the
    // dialog. POP3 keeps its SSL/TLS, so it adds no second warning.
    ButtonOf(dialog, 1020).click();
    Retype(dialog, 1025, "smtp-secret");
    ButtonOf(dialog, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  const std::string badPeriod = Sjis("受信間隔は1から3600までの秒数で入力してください。");
  EXPECT_EQ(boxes_.Texts(),
            (std::vector<std::string>{
                badPeriod, badPeriod, badPeriod, badPeriod, badPeriod,
                Sjis("SMTPのポート番号が正しくありません。"),
                Sjis("POP3のポート番号が正しくありません。"),
                Sjis("暗号化が「なし」なので、SMTPのパスワードは暗号化されずにSMTPサーバー "
                     "smtp.example.jp に送られます。")}));
  EXPECT_EQ(dialog.settings.smtpSecurity, MailSecurity::None);
  EXPECT_EQ(dialog.settings.smtpPass, "smtp-secret");
  EXPECT_EQ(dialog.settings.pollSeconds, 3600u);
}

// The shared password is protected on its way to SMTP, not to POP3.
TEST_F(ConnectionDlgTest, OkNamesThePop3ServerThatGetsTheSharedPasswordInClear) {
  MailSettings account = Account();
  // Without a separate SMTP password the main one serves both servers, which is why the warning
  // calls it shared.
  account.smtpPass.clear();
  ConnectionDlg dialog(account);
  int result = RunModal(dialog, [&] {
    ButtonOf(dialog, kPopButtons[0]).click();
    ButtonOf(dialog, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(boxes_.Texts(),
            (std::vector<std::string>{Sjis("暗号化が「なし」なので、SMTPと共通のパスワードが"
                                           "暗号化されずにPOP3サーバー pop.example.jp "
                                           "に送られます。")}));
  EXPECT_EQ(dialog.settings.popSecurity, MailSecurity::None);
}

// The warning names what was typed in the settings dialog, and comes once.
TEST_F(ConnectionDlgTest, OpenedFromTheSettingsDialogItWarnsOfTheTypedServerOnce) {
  // The POP3 server and the password are empty here while connection holds pop.example.jp. The
  // warning can therefore name pop.typed.jp only if the dialog is given what was typed.
  FirstInputDlg settings("smtp.example.jp", "", "me@example.jp", "me", "");
  settings.connection = Account();
  int result = RunModal(settings, [&] {
    Retype(settings, 1015, "pop.typed.jp");
    Retype(settings, 1014, "typed-secret");
    // Set up before the click on 1017, because that click opens the nested modal dialog and the
    // steps inside it have to be waiting by then.
    RunWhen(
        settings, [] { return dynamic_cast<ConnectionDlg*>(QApplication::activeModalWidget()); },
        [&] {
          auto& connection = *dynamic_cast<ConnectionDlg*>(QApplication::activeModalWidget());
          ButtonOf(connection, kPopButtons[0]).click();
          ButtonOf(connection, kIdOk).click();
          // OK in the settings dialog follows at once and must not repeat the warning just given.
          ButtonOf(settings, kIdOk).click();
        });
    ButtonOf(settings, 1017).click();
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(settings.Settings().popSecurity, MailSecurity::None);
  EXPECT_EQ(settings.pass, "typed-secret");
  EXPECT_EQ(boxes_.Texts(),
            (std::vector<std::string>{Sjis("暗号化が「なし」なので、SMTPと共通のパスワードが"
                                           "暗号化されずにPOP3サーバー pop.typed.jp "
                                           "に送られます。")}));
}

TEST_F(ConnectionDlgTest, TheSettingsDialogOpensItAndKeepsWhatItGave) {
  FirstInputDlg settings("smtp.example.jp", "pop.example.jp", "me@example.jp", "me", "secret");
  settings.connection = Account();
  // Shows that the nested dialog really came up; without it a callback that never ran could go
  // unnoticed.
  bool opened = false;
  int result = RunModal(settings, [&] {
    RunWhen(
        settings, [] { return dynamic_cast<ConnectionDlg*>(QApplication::activeModalWidget()); },
        [&] {
          auto& connection = *dynamic_cast<ConnectionDlg*>(QApplication::activeModalWidget());
          opened = true;
          ButtonOf(connection, 1020).click();
          ButtonOf(connection, kIdOk).click();
          settings.EndDialog(kIdOk);
        });
    ButtonOf(settings, 1017).click();
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_TRUE(opened);
  // The click on none also preset port 25, and both values reach the settings dialog. The POP3
  // port was not touched and stays 995.
  EXPECT_EQ(settings.connection.smtpSecurity, MailSecurity::None);
  EXPECT_EQ(settings.connection.smtpPort, 25);
  EXPECT_EQ(settings.connection.popPort, 995);
}

}  // namespace
