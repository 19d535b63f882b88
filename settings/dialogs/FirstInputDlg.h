#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Dialog.h"
#include "EditPlus.h"
#include "SettingsFile.h"

// The initial settings dialog: the five mail account settings, typed as
// direct single-byte input. OK copies the texts as they are, with a warning
// when usable settings would send a password in clear; Cancel leaves the
// members as they were given.
class FirstInputDlg : public Dialog {
 public:
  FirstInputDlg(std::string smtp, std::string pop, std::string email, std::string user,
                std::string pass, QWidget* parent = nullptr);

  // 1 when the five members may be used; otherwise warns about the first rule
  // that fails and gives 0.
  int CheckInput();
  // The connection details with the five members in their place.
  MailSettings Settings() const;

  std::string smtp;
  std::string pop;
  std::string email;
  std::string user;
  std::string pass;
  // The connection details, which the dialog's connection button edits; the
  // callers give and take them along with the five members.
  MailSettings connection;
  // Handed to the connection dialog: the POP3 server's LOGIN-DELAY, in ms.
  std::uint32_t loginDelay = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  bool OnCommand(int id, int code) override;
  void OnOK() override;

 private:
  // What the connection dialog last took, with its warnings already shown.
  std::optional<MailSettings> warnedOf_;
  EditPlus smtpEdit_;
  EditPlus popEdit_;
  EditPlus emailEdit_;
  EditPlus userEdit_;
  EditPlus passEdit_;
};
