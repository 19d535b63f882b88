#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "CodePage.h"
#include "ConnectionDlg.h"
#include "DialogFixture.h"
#include "EditPlus.h"
#include "FirstInputDlg.h"
#include "QtTestApplication.h"

namespace {

constexpr int kSmtpButtons[] = {1020, 1021, 1022};  // none, STARTTLS, SSL/TLS
constexpr int kPopButtons[] = {1030, 1031, 1032};

QLineEdit& EditorOf(Dialog& dialog, int id) {
  auto* edit = dynamic_cast<EditPlus*>(dialog.GetDlgItem(id));
  EXPECT_NE(edit, nullptr);
  auto* editor = qobject_cast<QLineEdit*>(edit->Editor());
  EXPECT_NE(editor, nullptr);
  return *editor;
}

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
    for (Pick pick : {Pick{1022, 1023, "465"}, Pick{1020, 1023, "25"}, Pick{1021, 1023, "587"},
                      Pick{1031, 1033, "110"}, Pick{1030, 1033, "110"}, Pick{1032, 1033, "995"}}) {
      ButtonOf(dialog, pick.button).click();
      EXPECT_EQ(EditorOf(dialog, pick.portEdit).text(), pick.port) << pick.button;
    }
    ButtonOf(dialog, 1022).click();
    ButtonOf(dialog, 1031).click();
    EXPECT_EQ(Pressed(dialog, kSmtpButtons), "001");
    EXPECT_EQ(Pressed(dialog, kPopButtons), "010");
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

// A server's LOGIN-DELAY once made chat take seconds while the dialog said 1.
TEST_F(ConnectionDlgTest, ShowsTheIntervalThatHoldsAndWhenTheServersDelayIsLongerWhy) {
  struct Case {
    const char* name;
    std::uint32_t loginDelay;  // ms
    const char* typed;         // nothing: the stored 30 s
    const char* shown;
  };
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
    dialog.loginDelay = c.loginDelay;
    std::string shown;
    RunModal(dialog, [&] {
      if (c.typed != nullptr) Retype(dialog, 1034, c.typed);
      shown = SjisToUtf8(dialog.GetDlgItemText(1035));
      ButtonOf(dialog, kIdCancel).click();
    });
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(ConnectionDlgTest, OkRefusesABadPortOrPollPeriodAndWarnsOfAPasswordInClear) {
  ConnectionDlg dialog(Account());
  int result = RunModal(dialog, [&] {
    for (const char* seconds : {"0", "3601", "1.5", "-1", ""}) {
      Retype(dialog, 1034, seconds);
      ButtonOf(dialog, kIdOk).click();
      EXPECT_TRUE(dialog.isVisible()) << seconds;
    }
    Retype(dialog, 1034, "3600");
    Retype(dialog, 1023, "70000");
    ButtonOf(dialog, kIdOk).click();
    EXPECT_TRUE(dialog.isVisible());
    Retype(dialog, 1023, "25");
    Retype(dialog, 1033, "pop");
    ButtonOf(dialog, kIdOk).click();
    EXPECT_TRUE(dialog.isVisible());
    Retype(dialog, 1033, "110");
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
  FirstInputDlg settings("smtp.example.jp", "", "me@example.jp", "me", "");
  settings.connection = Account();
  int result = RunModal(settings, [&] {
    Retype(settings, 1015, "pop.typed.jp");
    Retype(settings, 1014, "typed-secret");
    RunWhen(
        settings, [] { return dynamic_cast<ConnectionDlg*>(QApplication::activeModalWidget()); },
        [&] {
          auto& connection = *dynamic_cast<ConnectionDlg*>(QApplication::activeModalWidget());
          ButtonOf(connection, kPopButtons[0]).click();
          ButtonOf(connection, kIdOk).click();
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
  EXPECT_EQ(settings.connection.smtpSecurity, MailSecurity::None);
  EXPECT_EQ(settings.connection.smtpPort, 25);
  EXPECT_EQ(settings.connection.popPort, 995);
}

}  // namespace
