/*
 * Checks the dialog for the first mail settings: CheckInput is called on constructed values
 * without opening a window, while the other tests open the dialog, read or type into its edit
 * controls and close it. Afterwards they look at the result and the public members, which are to
 * take the typed texts on OK and keep the given ones on cancelling. Message boxes land in the
 * fixture's boxes_, so loops that compare their texts clear it before each case.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "DialogFixture.h"
#include "EditPlus.h"
#include "FirstInputDlg.h"
#include "InputMethod.h"
#include "QtTestApplication.h"

namespace {

// The order is that of the constructor's arguments and not of the ids. Loops pair index i here
// with the i-th expected or typed text, so the arrays must keep the same order.
constexpr int kEdits[] = {1013, 1015, 1012, 1016, 1014};  // smtp, pop, email, user, pass

EditPlus& EditOf(Dialog& dialog, int id) {
  auto* edit = dynamic_cast<EditPlus*>(dialog.GetDlgItem(id));
  // ASSERT_NE does not compile in a function that returns a value, so a wrong id is only recorded
  // here and the dereference still follows. Pass only ids from kEdits.
  EXPECT_NE(edit, nullptr);
  return *edit;
}

// Keys, focus and echo mode belong to the QLineEdit inside the control, whereas imeMode is read
// from the EditPlus around it.
QLineEdit& EditorOf(Dialog& dialog, int id) {
  auto* editor = qobject_cast<QLineEdit*>(EditOf(dialog, id).Editor());
  EXPECT_NE(editor, nullptr);
  return *editor;
}

std::vector<std::string> Members(const FirstInputDlg& d) {
  return {d.smtp, d.pop, d.email, d.user, d.pass};
}

using FirstInputDlgTest = DialogTest;

TEST_F(FirstInputDlgTest, CheckInputChecksEachMemberByItsOwnRule) {
  struct Case {
    const char* name;
    const char* values[5];  // smtp, pop, email, user, pass
    int result;
    const char* message;  // UTF-8; nullptr: none
  };
  // Empty members are tested before their form: five empty texts give the setup message, not the
  // one about the SMTP name. A server name needs a full stop that is not its first character, an
  // address needs "@" but nothing after it, and a blank user counts as filled. Each refusal shows
  // one message.
  const Case cases[] = {
      {"valid", {"smtp.example.jp", "pop.example.jp", "a@example.jp", "u", "p"}, 1, nullptr},
      {"first start", {"", "", "", "", ""}, 0, "初期設定を行ってください。"},
      {"empty password", {"s.jp", "p.jp", "a@b", "u", ""}, 0, "初期設定を行ってください。"},
      {"smtp without stop",
       {"smtp", "p.jp", "a@b", "u", "p"},
       0,
       "SMTPサーバー名称が正しくありません。"},
      {"pop starting with stop",
       {"s.jp", ".pop.jp", "a@b", "u", "p"},
       0,
       "POPサーバー名称が正しくありません。"},
      {"address without at",
       {"s.jp", "p.jp", "ab", "u", "p"},
       0,
       "受信メールアドレスが正しくありません。"},
      {"blank user", {"s.jp", "p.jp", "a@", " ", "p"}, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder lives as long as the test, so without this the texts of earlier cases would
    // still be in the comparison.
    boxes_.Clear();
    FirstInputDlg dialog(c.values[0], c.values[1], c.values[2], c.values[3], c.values[4]);
    EXPECT_EQ(dialog.CheckInput(), c.result);
    std::vector<std::string> expected;
    if (c.message != nullptr) expected.push_back(Sjis(c.message));
    EXPECT_EQ(boxes_.Texts(), expected);
  }
}

TEST_F(FirstInputDlgTest, OpensWithTheGivenValuesMaskedPasswordAndDirectInput) {
  FirstInputDlg dialog("smtp.example.jp", "pop.example.jp", "me@example.jp", "me", "secret");
  int result = RunModal(dialog, [&] {
    dialog.activateWindow();
    // Activation and focus arrive through the event loop, so the test waits for them. The SMTP
    // editor must have the focus without being given it.
    EXPECT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == &EditorOf(dialog, 1013); }));
    const char* shown[] = {"smtp.example.jp", "pop.example.jp", "me@example.jp", "me", "secret"};
    for (std::size_t i = 0; i < std::size(kEdits); ++i) {
      SCOPED_TRACE(kEdits[i]);
      QLineEdit& editor = EditorOf(dialog, kEdits[i]);
      EXPECT_EQ(editor.text(), shown[i]);
      EXPECT_EQ(editor.echoMode(), kEdits[i] == 1014 ? QLineEdit::Password : QLineEdit::Normal);
      EXPECT_EQ(EditOf(dialog, kEdits[i]).imeMode, 1);
      // Input method state goes with the focused widget, so each editor takes the focus before it
      // is asked.
      editor.setFocus();
      EXPECT_TRUE(WaitUntil([&] { return editor.hasFocus(); }));
      EXPECT_FALSE(IsInputMethodOpen(&editor));
    }
    dialog.EndDialog(kIdCancel);
  });
  EXPECT_EQ(result, kIdCancel);
}

TEST_F(FirstInputDlgTest, OkTakesTheTypedTextsUntrimmed) {
  FirstInputDlg dialog("", "", "", "", "");
  // With the default, OK would warn that the POP3 password goes out in clear, and the check for no
  // message boxes below would fail.
  dialog.connection.popSecurity = MailSecurity::Tls;
  int result = RunModal(dialog, [&] {
    const char* typed[] = {" smtp.jp ", "pop.jp", "a@b ", "  ", "pa ss"};
    for (std::size_t i = 0; i < std::size(kEdits); ++i) {
      QTest::keyClicks(&EditorOf(dialog, kEdits[i]), typed[i]);
    }
    ButtonOf(dialog, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(Members(dialog),
            (std::vector<std::string>{" smtp.jp ", "pop.jp", "a@b ", "  ", "pa ss"}));
  EXPECT_TRUE(boxes_.Texts().empty());  // the dialog itself never refuses OK
}

// The first start's defaults are the old ones, POP3 without encryption.
TEST_F(FirstInputDlgTest, OkWarnsOfTheServerThatGetsThePasswordInClear) {
  struct Case {
    const char* name;
    MailSecurity smtp;
    MailSecurity pop;
    const char* warning;
  };
  // The wording depends on SMTP too: with both unencrypted it speaks of the POP3 password, with
  // SMTP on TLS it says that the password shared with SMTP is exposed by POP3.
  const Case cases[] = {
      {"the defaults", MailSecurity::None, MailSecurity::None,
       "暗号化が「なし」なので、POP3のパスワードは暗号化されずにPOP3サーバー pop.jp "
       "に送られます。"},
      {"SMTP on TLS only", MailSecurity::Tls, MailSecurity::None,
       "暗号化が「なし」なので、SMTPと共通のパスワードが暗号化されずにPOP3サーバー pop.jp "
       "に送られます。"},
      {"both on TLS", MailSecurity::StartTls, MailSecurity::Tls, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    // Server and password start empty and are typed later, so a warning that names pop.jp must
    // have read the edit controls and not the constructor's values.
    FirstInputDlg dialog("smtp.jp", "", "a@b.jp", "a", "");
    dialog.connection.smtpSecurity = c.smtp;
    dialog.connection.popSecurity = c.pop;
    int result = RunModal(dialog, [&] {
      QTest::keyClicks(&EditorOf(dialog, 1015), "pop.jp");
      QTest::keyClicks(&EditorOf(dialog, 1014), "secret");
      ButtonOf(dialog, kIdOk).click();
    });
    // The warning only informs: OK still closes the dialog and takes the password.
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(dialog.pass, "secret");
    EXPECT_EQ(boxes_.Texts(),
              c.warning ? std::vector<std::string>{Sjis(c.warning)} : std::vector<std::string>{});
  }
}

TEST_F(FirstInputDlgTest, CancelLeavesTheGivenValues) {
  struct Case {
    const char* name;
    std::function<void(FirstInputDlg&)> cancel;
  };
  // Escape goes to an inner editor and not to the dialog, so it must also find its way up from
  // there.
  const Case cases[] = {
      {"escape", [](FirstInputDlg& d) { QTest::keyClick(&EditorOf(d, 1013), Qt::Key_Escape); }},
      {"close box", [](FirstInputDlg& d) { d.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstInputDlg dialog("s.jp", "p.jp", "a@b", "u", "p");
    int result = RunModal(dialog, [&] {
      // Every edit differs from its member before the dialog closes; otherwise a cancel that
      // copied the texts would go unnoticed.
      for (int id : kEdits) QTest::keyClicks(&EditorOf(dialog, id), "typed");
      c.cancel(dialog);
    });
    EXPECT_EQ(result, kIdCancel);
    EXPECT_EQ(Members(dialog), (std::vector<std::string>{"s.jp", "p.jp", "a@b", "u", "p"}));
  }
}

}  // namespace
