#pragma once

#include "Dialog.h"

// The version dialog: the application icon, the version and the notice line.
class AboutDlg : public Dialog {
 public:
  explicit AboutDlg(QWidget* parent = nullptr);
};
