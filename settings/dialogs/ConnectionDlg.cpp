/*
 * Lets the user edit the account's connection details. The constructor turns the numbers into
 * text, the data exchange moves that text to and from the edits, and OnOK parses it back into a
 * copy that becomes `settings` once the numbers read. The securities and the protocol are not
 * exchanged: button clicks change their members at once, and the buttons are redrawn from those
 * members. One table of rows drives set-up, clicks and greying, so the servers share the same
 * code.
 */
#include "ConnectionDlg.h"

#include <QPushButton>
#include <utility>

#include "DataExchange.h"
#include "LibraryMessages.h"
#include "SettingsCheck.h"
#include "SjisLiteral.h"
#include "UIMessageBox.h"

namespace {

constexpr unsigned kTemplate = 134;
// The security buttons of each server in the order none, STARTTLS, TLS.
constexpr int kSmtpSecurityButtons = 1020;
constexpr int kSmtpPortEdit = 1023;
constexpr int kSmtpUserEdit = 1024;
constexpr int kSmtpPassEdit = 1025;
constexpr int kPopSecurityButtons = 1030;
constexpr int kPopPortEdit = 1033;
constexpr int kPollSecondsEdit = 1034;
constexpr int kEffectivePollText = 1035;
constexpr int kCaFileEdit = 1040;
constexpr int kImapSecurityButtons = 1050;
constexpr int kImapPortEdit = 1053;
constexpr int kPop3Button = 1054;
constexpr int kImapButton = 1055;

// Index i here belongs to button firstButton + i and to entry i of each port table, so the order
// can change only in all of them together.
constexpr MailSecurity kSecurities[] = {MailSecurity::None, MailSecurity::StartTls,
                                        MailSecurity::Tls};
// The ports providers use for each security.
constexpr std::uint16_t kSmtpPorts[] = {25, 587, 465};
// STARTTLS begins in clear on the ordinary port and upgrades there, hence the same port twice; TLS
// from the first byte has its own.
constexpr std::uint16_t kPopPorts[] = {110, 110, 995};
constexpr std::uint16_t kImapPorts[] = {143, 143, 993};

// A server's three security buttons and the port edit they preset.
struct SecurityRow {
  // Also serves as the row's identity: SecurityOf and ShowReceive compare it with the button
  // constants.
  int firstButton;
  int portEdit;
  // A reference to an array of exactly three, so a table of another length does not compile.
  const std::uint16_t (&ports)[3];
};
constexpr SecurityRow kSecurityRows[] = {{kSmtpSecurityButtons, kSmtpPortEdit, kSmtpPorts},
                                         {kPopSecurityButtons, kPopPortEdit, kPopPorts},
                                         {kImapSecurityButtons, kImapPortEdit, kImapPorts}};

constexpr std::uint8_t kDirectInput = 1;

// Leaves `port` untouched when the text does not read; OnOK relies on this to keep the old port of
// the protocol not chosen.
bool ReadPort(const std::string& text, std::uint16_t& port) {
  std::optional<std::uint16_t> read = ParsePort(text);
  if (read) port = *read;
  return read.has_value();
}

// "実際の受信間隔は 10 秒です。" and, when the server's delay is the longer, why.
std::string EffectivePollText(const std::string& typedSeconds, std::uint32_t loginDelay) {
  std::optional<std::uint32_t> seconds = ParsePollSeconds(typedSeconds);
  // Runs while the user is still typing, so text that does not read yet gives an empty line, not a
  // warning.
  if (!seconds) return {};
  // Rounds milliseconds up to whole seconds: 9000 gives 9999 / 1000 = 9, and 9001 gives 10000 /
  // 1000 = 10.
  const std::uint32_t delaySeconds = (loginDelay + 999) / 1000;
  // The server is named only when its delay is strictly longer: with 10 typed, 10000 ms shows the
  // plain text and 10001 ms the one with 11 and the reason.
  if (delaySeconds <= *seconds) {
    return "実際の受信間隔は "_sjis + std::to_string(*seconds) + " 秒です。"_sjis;
  }
  const std::string delay = std::to_string(delaySeconds);
  return "実際の受信間隔は "_sjis + delay +
         " 秒です。POP3サーバーがログインの間隔 (LOGIN-DELAY) に "_sjis + delay +
         " 秒を求めています。"_sjis;
}

}  // namespace

// The parameter hides the member of the same name and has been moved from, hence `this->settings`
// in the later initializers. They also need `settings` to stay declared before the private
// members, since members are initialized in declaration order.
ConnectionDlg::ConnectionDlg(MailSettings settings, QWidget* parent)
    : Dialog(kTemplate, parent),
      settings(std::move(settings)),
      smtpSecurity_(this->settings.smtpSecurity),
      popSecurity_(this->settings.popSecurity),
      imapSecurity_(this->settings.imapSecurity),
      receive_(this->settings.receive),
      smtpPort_(std::to_string(this->settings.smtpPort)),
      popPort_(std::to_string(this->settings.popPort)),
      imapPort_(std::to_string(this->settings.imapPort)),
      pollSeconds_(std::to_string(this->settings.pollSeconds)) {}

bool ConnectionDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  for (EditPlus* edit : {&smtpPortEdit_, &smtpUserEdit_, &smtpPassEdit_, &popPortEdit_,
                         &imapPortEdit_, &pollSecondsEdit_, &caFileEdit_}) {
    edit->imeMode = kDirectInput;
  }
  // Must come before the Show calls below: Qt ignores setChecked on a button that is not
  // checkable.
  for (const SecurityRow& row : kSecurityRows) {
    for (int i = 0; i < 3; ++i) SetCheckable(row.firstButton + i);
  }
  SetCheckable(kPop3Button);
  SetCheckable(kImapButton);
  for (const SecurityRow& row : kSecurityRows) {
    ShowSecurity(row.firstButton, SecurityOf(row.firstButton));
  }
  ShowReceive();
  // Uses `loginDelay`, so the caller has to set it before the run.
  ShowEffectivePollInterval();
  // A security button with the focus would be drawn as the default one.
  smtpPortEdit_.Editor()->setFocus(Qt::TabFocusReason);
  return false;
}

void ConnectionDlg::DoDataExchange(DataExchange& dx) {
  Dialog::DoDataExchange(dx);
  DdxControl(dx, kSmtpPortEdit, smtpPortEdit_);
  DdxControl(dx, kSmtpUserEdit, smtpUserEdit_);
  DdxControl(dx, kSmtpPassEdit, smtpPassEdit_);
  DdxControl(dx, kPopPortEdit, popPortEdit_);
  DdxControl(dx, kImapPortEdit, imapPortEdit_);
  DdxControl(dx, kPollSecondsEdit, pollSecondsEdit_);
  DdxControl(dx, kCaFileEdit, caFileEdit_);
  // The numbers go through strings, so that OnOK can name the field that does not read; the logins
  // and the CA path go straight into `settings`.
  DdxText(dx, kSmtpPortEdit, smtpPort_);
  DdxText(dx, kSmtpUserEdit, settings.smtpUser);
  DdxText(dx, kSmtpPassEdit, settings.smtpPass);
  DdxText(dx, kPopPortEdit, popPort_);
  DdxText(dx, kImapPortEdit, imapPort_);
  DdxText(dx, kPollSecondsEdit, pollSeconds_);
  DdxText(dx, kCaFileEdit, settings.caFile);
}

void ConnectionDlg::ShowEffectivePollInterval() {
  // Reads the control itself, because `pollSeconds_` holds older text until the next UpdateData.
  SetDlgItemText(kEffectivePollText,
                 EffectivePollText(pollSecondsEdit_.GetControlText(), loginDelay));
}

std::intptr_t ConnectionDlg::OnMessage(unsigned message, std::uintptr_t wparam,
                                       std::intptr_t lparam) {
  if (message != kMessageEditChanged) return Dialog::OnMessage(message, wparam, lparam);
  // `wparam` is the id of the changed edit; only the seconds have a line that depends on them.
  if (static_cast<int>(wparam) == kPollSecondsEdit) ShowEffectivePollInterval();
  return 0;
}

void ConnectionDlg::SetCheckable(int button) {
  // The cast gives null for a missing control or one that is no push button, and then nothing is
  // done.
  if (auto* pushButton = qobject_cast<QPushButton*>(GetDlgItem(button))) {
    pushButton->setCheckable(true);
  }
}

void ConnectionDlg::SetChecked(int button, bool checked) {
  if (auto* pushButton = qobject_cast<QPushButton*>(GetDlgItem(button))) {
    pushButton->setChecked(checked);
  }
}

// Returns a reference so that OnCommand can assign through it. Whatever is neither SMTP nor POP3
// counts as IMAP, so a further server would need its own case.
MailSecurity& ConnectionDlg::SecurityOf(int firstButton) {
  if (firstButton == kSmtpSecurityButtons) return smtpSecurity_;
  return firstButton == kPopSecurityButtons ? popSecurity_ : imapSecurity_;
}

void ConnectionDlg::ShowSecurity(int firstButton, MailSecurity security) {
  // Sets all three, which makes them act as radio buttons: the others are released, and a second
  // click on the chosen one cannot leave it unchecked.
  for (int i = 0; i < 3; ++i) SetChecked(firstButton + i, kSecurities[i] == security);
}

// The controls of the protocol not chosen stay in sight, greyed, with their values.
void ConnectionDlg::ShowReceive() {
  const bool imap = receive_ == MailReceive::Imap;
  SetChecked(kPop3Button, !imap);
  SetChecked(kImapButton, imap);
  for (const SecurityRow& row : kSecurityRows) {
    // Mail is sent by SMTP whichever protocol receives, so this row stays enabled.
    if (row.firstButton == kSmtpSecurityButtons) continue;
    const bool enabled = (row.firstButton == kImapSecurityButtons) == imap;
    for (int id : {row.firstButton, row.firstButton + 1, row.firstButton + 2, row.portEdit}) {
      if (QWidget* control = GetDlgItem(id)) control->setEnabled(enabled);
    }
  }
}

bool ConnectionDlg::OnCommand(int id, int code) {
  if (id == kPop3Button || id == kImapButton) {
    receive_ = id == kImapButton ? MailReceive::Imap : MailReceive::Pop3;
    ShowReceive();
    return true;
  }
  for (const SecurityRow& row : kSecurityRows) {
    // The range is half open: for 1030 the ids 1030 to 1032 match and the port edit 1033 does not.
    // Button 1032 gives index 2, so TLS and port 995.
    if (id < row.firstButton || id >= row.firstButton + 3) continue;
    const int index = id - row.firstButton;
    SecurityOf(row.firstButton) = kSecurities[index];
    ShowSecurity(row.firstButton, kSecurities[index]);
    // Replaces whatever port the edit holds, so an unusual port has to be typed after the security
    // is picked.
    SetDlgItemText(row.portEdit, std::to_string(row.ports[index]));
    return true;
  }
  return Dialog::OnCommand(id, code);
}

void ConnectionDlg::OnOK() {
  if (!UpdateData(true)) return;
  // The numbers are read into a copy, so a return below leaves those in `settings` as they were
  // and the dialog open.
  MailSettings chosen = settings;
  if (!ReadPort(smtpPort_, chosen.smtpPort)) {
    UIWarningBox("%s", "SMTPのポート番号が正しくありません。"_sjis.c_str());
    return;
  }
  // The port of the protocol not chosen cannot be typed: it stays as it was
  // unless it reads.
  if (!ReadPort(popPort_, chosen.popPort) && receive_ == MailReceive::Pop3) {
    UIWarningBox("%s", "POP3のポート番号が正しくありません。"_sjis.c_str());
    return;
  }
  // ReadPort stands left of the && so that it runs with either protocol: a greyed port that reads
  // is stored too, and one that does not raises no box.
  if (!ReadPort(imapPort_, chosen.imapPort) && receive_ == MailReceive::Imap) {
    UIWarningBox("%s", "IMAPのポート番号が正しくありません。"_sjis.c_str());
    return;
  }
  if (std::optional<std::uint32_t> seconds = ParsePollSeconds(pollSeconds_)) {
    chosen.pollSeconds = *seconds;
  } else {
    UIWarningBox("%s%u%s%u%s", "受信間隔は"_sjis.c_str(), kMinPollSeconds, "から"_sjis.c_str(),
                 kMaxPollSeconds, "までの秒数で入力してください。"_sjis.c_str());
    return;
  }
  chosen.smtpSecurity = smtpSecurity_;
  chosen.popSecurity = popSecurity_;
  chosen.imapSecurity = imapSecurity_;
  chosen.receive = receive_;
  // Judged on the copy, which already has the new securities. The warning only informs; the dialog
  // closes with OK afterwards.
  const std::string warning = PasswordsInClearWarning(chosen);
  if (!warning.empty()) UIWarningBox("%s", warning.c_str());
  settings = chosen;
  EndDialog(kIdOk);
}
