/*
 * Collects the five account texts from the edit controls and merges them with the separately kept
 * connection details into one MailSettings. Both the connection button and OK call
 * UpdateData(true) before Settings() is read, so the members hold what is on the screen. What the
 * connection dialog returned on OK stays in warnedOf_, and OnOK compares the final settings with
 * it to decide whether its own warning is still due.
 */
#include "FirstInputDlg.h"

#include <utility>

#include "ConnectionDlg.h"
#include "DataExchange.h"
#include "SettingsCheck.h"
#include "UIMessageBox.h"

namespace {

constexpr unsigned kTemplate = 132;
constexpr int kSmtpEdit = 1013;
constexpr int kPopEdit = 1015;
constexpr int kEmailEdit = 1012;
constexpr int kUserEdit = 1016;
constexpr int kPassEdit = 1014;
constexpr int kConnectionButton = 1017;

// Host names, addresses and the account are typed without the input method.
constexpr std::uint8_t kDirectInput = 1;

}  // namespace

FirstInputDlg::FirstInputDlg(std::string smtp, std::string pop, std::string email, std::string user,
                             std::string pass, QWidget* parent)
    : Dialog(kTemplate, parent),
      smtp(std::move(smtp)),
      pop(std::move(pop)),
      email(std::move(email)),
      user(std::move(user)),
      pass(std::move(pass)) {}

int FirstInputDlg::CheckInput() { return ::CheckInput(MailSettings{smtp, pop, email, user, pass}); }

MailSettings FirstInputDlg::Settings() const {
  // The copy starts from the connection details so that their other fields survive. The five texts
  // in them may be older, since OnCommand stores a whole MailSettings there, and are overwritten.
  MailSettings settings = connection;
  settings.smtp = smtp;
  settings.pop = pop;
  settings.email = email;
  settings.user = user;
  settings.pass = pass;
  return settings;
}

bool FirstInputDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  for (EditPlus* edit : {&smtpEdit_, &popEdit_, &emailEdit_, &userEdit_, &passEdit_}) {
    edit->imeMode = kDirectInput;
  }
  return true;
}

bool FirstInputDlg::OnCommand(int id, int code) {
  if (id != kConnectionButton) return Dialog::OnCommand(id, code);
  // The connection dialog's warning names the servers and the password as typed here.
  if (!UpdateData(true)) return true;
  ConnectionDlg details(Settings(), this);
  details.loginDelay = loginDelay;
  if (details.DoModal() == kIdOk) {
    // Cancel in the connection dialog leaves both as they were.
    connection = details.settings;
    warnedOf_ = details.settings;
  }
  return true;
}

void FirstInputDlg::OnOK() {
  if (!UpdateData(true)) return;
  // Settings that will be refused are typed again first; those just confirmed
  // in the connection dialog have had their warning.
  const MailSettings entered = Settings();
  const std::string warning = PasswordsInClearWarning(entered);
  // An empty warnedOf_ is unequal to any settings, so the warning also comes when the connection
  // dialog was never confirmed. Changing the password after confirming there brings it back too.
  // The warning does not hold the dialog open.
  if (!warning.empty() && InputProblem(entered) == nullptr && entered != warnedOf_) {
    UIWarningBox("%s", warning.c_str());
  }
  EndDialog(kIdOk);
}

void FirstInputDlg::DoDataExchange(DataExchange& dx) {
  Dialog::DoDataExchange(dx);
  // Each edit id is exchanged twice, as the control object and as its text.
  DdxControl(dx, kSmtpEdit, smtpEdit_);
  DdxControl(dx, kPopEdit, popEdit_);
  DdxControl(dx, kEmailEdit, emailEdit_);
  DdxControl(dx, kUserEdit, userEdit_);
  DdxControl(dx, kPassEdit, passEdit_);
  DdxText(dx, kSmtpEdit, smtp);
  DdxText(dx, kPopEdit, pop);
  DdxText(dx, kEmailEdit, email);
  DdxText(dx, kUserEdit, user);
  DdxText(dx, kPassEdit, pass);
}
