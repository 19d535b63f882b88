#pragma once

#include <cstdint>
#include <string>

#include "Dialog.h"
#include "EditPlus.h"
#include "SettingsFile.h"

// The connection details of the mail account: SMTP security, port and login,
// the receiving protocol (POP3 or IMAP) with each one's security and port,
// the poll seconds (with the interval that holds under the server's
// LOGIN-DELAY), and an extra CA file. Picking a security presets its usual
// port; the controls of the protocol not chosen are disabled. OK checks the
// numbers and warns of each server that would get a password in clear. Only
// the connection fields of `settings` change.
class ConnectionDlg : public Dialog {
 public:
  explicit ConnectionDlg(MailSettings settings, QWidget* parent = nullptr);

  MailSettings settings;
  // The pause the POP3 server asks between logins (LOGIN-DELAY), in ms: the
  // dialog shows the interval that holds under it and says why.
  std::uint32_t loginDelay = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  bool OnCommand(int id, int code) override;
  void OnOK() override;
  std::intptr_t OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;

 private:
  void SetCheckable(int button);
  void SetChecked(int button, bool checked);
  // The security chosen for the server of these buttons.
  MailSecurity& SecurityOf(int firstButton);
  void ShowSecurity(int firstButton, MailSecurity security);
  void ShowReceive();
  void ShowEffectivePollInterval();

  MailSecurity smtpSecurity_;
  MailSecurity popSecurity_;
  MailSecurity imapSecurity_;
  MailReceive receive_;
  std::string smtpPort_;
  std::string popPort_;
  std::string imapPort_;
  std::string pollSeconds_;
  EditPlus smtpPortEdit_;
  EditPlus smtpUserEdit_;
  EditPlus smtpPassEdit_;
  EditPlus popPortEdit_;
  EditPlus imapPortEdit_;
  EditPlus pollSecondsEdit_;
  EditPlus caFileEdit_;
};
