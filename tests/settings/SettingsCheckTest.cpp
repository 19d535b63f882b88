/*
 * Checks what the user is told before settings or an address are accepted, and which passwords
 * would travel unencrypted. CheckInput and CheckAddress return 1 or 0 and show at most one
 * warning, which the fixture's message box recorder catches for ExpectWarning to compare.
 * PasswordsInClear shows no box: it returns a list, and PasswordsInClearWarning turns the same
 * settings into text. Warnings are in Shift_JIS while this source is UTF-8, so expected texts are
 * given as bytes or converted with Utf8ToSjis.
 */
#include <gtest/gtest.h>

#include <string>

#include "CodePage.h"
#include "MessageBoxService.h"
#include "SettingsCheck.h"
#include "SettingsFixture.h"

namespace {

// The warnings in Shift_JIS, byte for byte.
// 初期設定を行ってください。
const std::string kNoSettings =
    "\x8f\x89\x8a\xfa\x90\xdd\x92\xe8\x82\xf0\x8d\x73\x82\xc1\x82\xc4\x82\xad\x82\xbe\x82\xb3"
    "\x82\xa2\x81\x42";
// SMTPサーバー名称が正しくありません。
const std::string kBadSmtp =
    "SMTP\x83\x54\x81\x5b\x83\x6f\x81\x5b\x96\xbc\x8f\xcc\x82\xaa\x90\xb3\x82\xb5\x82\xad\x82\xa0"
    "\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// POPサーバー名称が正しくありません。
const std::string kBadPop =
    "POP\x83\x54\x81\x5b\x83\x6f\x81\x5b\x96\xbc\x8f\xcc\x82\xaa\x90\xb3\x82\xb5\x82\xad\x82\xa0"
    "\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// 受信メールアドレスが正しくありません。
const std::string kBadEmail =
    "\x8e\xf3\x90\x4d\x83\x81\x81\x5b\x83\x8b\x83\x41\x83\x68\x83\x8c\x83\x58\x82\xaa\x90\xb3"
    "\x82\xb5\x82\xad\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// 入力されたメールアドレスが正しくありません
const std::string kBadPeerAddress =
    "\x93\xfc\x97\xcd\x82\xb3\x82\xea\x82\xbd\x83\x81\x81\x5b\x83\x8b\x83\x41\x83\x68\x83\x8c"
    "\x83\x58\x82\xaa\x90\xb3\x82\xb5\x82\xad\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1";

// An ideographic space: its trail byte is "@".
const std::string kWideSpace = "\x81\x40";

using CheckTest = SettingsTest;

// Shows the one warning expected, or none.
void ExpectWarning(const MessageBoxRecorder& boxes, const std::string& expected) {
  // An empty expectation means that no box of any type was shown.
  const auto entries = boxes.Entries();
  if (expected.empty()) {
    EXPECT_TRUE(entries.empty());
    return;
  }
  // ASSERT, because entries[0] is read next. It leaves only this helper, so the caller's loop goes
  // on to its next case.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, kMessageBoxWarning);
  EXPECT_EQ(entries[0].text, expected);
}

TEST_F(CheckTest, CheckInputWarnsAboutTheFirstRuleThatFails) {
  struct Case {
    const char* what;
    MailSettings settings;
    int expected;
    std::string warning;
  };
  // The rules run in a fixed order: an empty field first, then the SMTP name, the POP name and the
  // address. A name needs a full stop and the address an at sign, the first of them not at the
  // start: " ." has it at index 1 and passes, while "@a@x" fails at index 0 despite the second
  // one. Characters are counted, not bytes, so the 0x40 inside a wide space is no at sign.
  const Case cases[] = {
      {"valid", {"smtp.x", "pop.x", "a@x", "u", "p"}, 1, ""},
      {"first start", {}, 0, kNoSettings},
      {"password missing", {"smtp.x", "pop.x", "a@x", "u", ""}, 0, kNoSettings},
      {"one blank is not empty", {" .", " .", " @", " ", " "}, 1, ""},
      {"smtp without a full stop", {"smtp", "pop.x", "a@x", "u", "p"}, 0, kBadSmtp},
      {"smtp starting with a full stop", {".smtp.x", "pop.x", "a@x", "u", "p"}, 0, kBadSmtp},
      {"pop without a full stop", {"smtp.x", "pop", "a@x", "u", "p"}, 0, kBadPop},
      {"pop starting with a full stop", {"smtp.x", ".pop", "a@x", "u", "p"}, 0, kBadPop},
      {"address without an at sign", {"smtp.x", "pop.x", "ax", "u", "p"}, 0, kBadEmail},
      {"address starting with an at sign", {"smtp.x", "pop.x", "@a@x", "u", "p"}, 0, kBadEmail},
      {"letter and at sign", {"smtp.x", "pop.x", "a@", "u", "p"}, 1, ""},
      {"only a trail byte at sign", {"smtp.x", "pop.x", "a" + kWideSpace, "u", "p"}, 0, kBadEmail},
      {"at sign after a wide space", {"smtp.x", "pop.x", kWideSpace + "@x", "u", "p"}, 1, ""},
      {"several rules fail", {"smtp", "pop", "ax", "u", "p"}, 0, kBadSmtp},
      {"empty wins over the rest", {"smtp", "pop", "ax", "", "p"}, 0, kNoSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder gathers boxes over the whole loop; without this, a warning from an earlier case
    // would be counted in the next.
    boxes_.Clear();
    EXPECT_EQ(CheckInput(c.settings), c.expected);
    ExpectWarning(boxes_, c.warning);
  }
}

TEST_F(CheckTest, CheckAddressWarnsOnlyAboutTheAtSign) {
  struct Case {
    const char* what;
    std::string name, address;
    int expected;
    std::string warning;
  };
  // An empty name or address is refused in silence; the warning is kept for an address that was
  // typed but lacks an at sign after its first character. "@" alone therefore warns, while "a@"
  // passes.
  const Case cases[] = {
      {"valid", "Alice", "alice@example.com", 1, ""},
      {"empty name", "", "alice@example.com", 0, ""},
      {"empty address", "Alice", "", 0, ""},
      {"at sign only", "Alice", "@", 0, kBadPeerAddress},
      {"no at sign", "Alice", "alice", 0, kBadPeerAddress},
      {"trail byte at sign only", "Alice", "a" + kWideSpace, 0, kBadPeerAddress},
      {"letter and at sign", "Alice", "a@", 1, ""},
      {"name of the add row", "\x90\x56\x8b\x4b\x92\xc7\x89\xc1", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.Clear();
    EXPECT_EQ(CheckAddress(c.name, c.address), c.expected);
    ExpectWarning(boxes_, c.warning);
  }
}

// Which server hears which password in clear: the SMTP login follows the
// client's rule (its own password, or the POP3 one only over TLS).
TEST(PasswordsInClearTest, NameEachServerThatGetsAPasswordUnencrypted) {
  struct Case {
    const char* name;
    MailSecurity smtp;
    MailSecurity pop;
    const char* smtpPass;
    // Each element tells whether the server is the SMTP one, its name, and whether the password
    // sent there is also the one SMTP uses. The receiving server stands before the SMTP server.
    std::vector<PasswordInClear> clear;
    const char* warning;
  };
  // A password is listed when its own connection has no encryption. The third value is true only
  // in the case where SMTP, on TLS and without a password of its own, borrows the POP3 one that
  // POP3 sends in clear. With both on None and no SMTP password, SMTP sends nothing, so only POP3
  // is listed and nothing is shared. Two entries give two sentences joined by a line break.
  const Case cases[] = {
      {"both on TLS", MailSecurity::StartTls, MailSecurity::Tls, "", {}, ""},
      {"SMTP on TLS, POP3 none: the shared password leaks to POP3",
       MailSecurity::Tls,
       MailSecurity::None,
       "",
       {{false, "pop.example.jp", true}},
       "暗号化が「なし」なので、SMTPと共通のパスワードが暗号化されずにPOP3サーバー "
       "pop.example.jp に送られます。"},
      {"SMTP on TLS with its own password, POP3 none",
       MailSecurity::Tls,
       MailSecurity::None,
       "smtp-secret",
       {{false, "pop.example.jp", false}},
       "暗号化が「なし」なので、POP3のパスワードは暗号化されずにPOP3サーバー pop.example.jp "
       "に送られます。"},
      {"both none, no SMTP password: SMTP logs in with none",
       MailSecurity::None,
       MailSecurity::None,
       "",
       {{false, "pop.example.jp", false}},
       "暗号化が「なし」なので、POP3のパスワードは暗号化されずにPOP3サーバー pop.example.jp "
       "に送られます。"},
      {"SMTP none with its own password, POP3 on TLS",
       MailSecurity::None,
       MailSecurity::Tls,
       "smtp-secret",
       {{true, "smtp.example.jp", false}},
       "暗号化が「なし」なので、SMTPのパスワードは暗号化されずにSMTPサーバー smtp.example.jp "
       "に送られます。"},
      {"both none, both passwords",
       MailSecurity::None,
       MailSecurity::None,
       "smtp-secret",
       {{false, "pop.example.jp", false}, {true, "smtp.example.jp", false}},
       "暗号化が「なし」なので、POP3のパスワードは暗号化されずにPOP3サーバー pop.example.jp "
       "に送られます。\n暗号化が「なし」なので、SMTPのパスワードは暗号化されずにSMTPサーバー "
       "smtp.example.jp に送られます。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last value is the receiving password. It must not be empty, or the list would be empty
    // in every case without an SMTP password.
    MailSettings settings{"smtp.example.jp", "pop.example.jp", "me@example.jp", "me", "secret"};
    settings.smtpSecurity = c.smtp;
    settings.popSecurity = c.pop;
    settings.smtpPass = c.smtpPass;
    EXPECT_EQ(PasswordsInClear(settings), c.clear);
    EXPECT_EQ(PasswordsInClearWarning(settings), Utf8ToSjis(c.warning));
  }
  MailSettings noPassword{"smtp.example.jp", "pop.example.jp", "me@example.jp", "me", ""};
  EXPECT_TRUE(PasswordsInClear(noPassword).empty()) << "nothing to leak before one is typed";
}

TEST(PasswordsInClearTest, WithImapItsSecurityDecidesAndTheWarningNamesIt) {
  MailSettings settings{"smtp.example.jp", "pop.example.jp", "me@example.jp", "me", "secret"};
  settings.smtpSecurity = MailSecurity::Tls;
  settings.receive = MailReceive::Imap;
  settings.imapSecurity = MailSecurity::Tls;
  EXPECT_TRUE(PasswordsInClear(settings).empty()) << "POP3's security no longer counts";
  // The two are now set against each other: if POP3's security still decided, TLS there would
  // leave the list empty.
  settings.imapSecurity = MailSecurity::None;
  settings.popSecurity = MailSecurity::Tls;
  // The server name still comes from the POP field, which serves IMAP as well. The third value is
  // true because SMTP is on TLS without its own password, and the fourth makes the warning say
  // IMAP.
  const std::vector<PasswordInClear> toImap = {{false, "pop.example.jp", true, true}};
  EXPECT_EQ(PasswordsInClear(settings), toImap);
  EXPECT_EQ(PasswordsInClearWarning(settings),
            Utf8ToSjis("暗号化が「なし」なので、SMTPと共通のパスワードが暗号化されずにIMAPサーバー "
                       "pop.example.jp に送られます。"));
}

}  // namespace
