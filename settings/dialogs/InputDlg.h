#pragma once

#include <string>

#include "DialogPlus.h"

// Asks for the name and mail address of a new address book entry.
class InputDlg : public DialogPlus {
 public:
  explicit InputDlg(QWidget* parent = nullptr);

  // Replaces the template's caption when not empty.
  std::string caption;
  std::string name;
  std::string address;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
};
