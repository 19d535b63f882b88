#pragma once

#include <QPushButton>

#include "DialogControl.h"

// The library's push button: a click reaches the control first (reflection),
// then its dialog as the command of the button's id.
class Button : public QPushButton, public DialogControl {
 public:
  Button();

  QWidget* Widget() override { return this; }
  void ApplyTemplate(const ControlTemplate& control, const DialogUnits& units) override;
  std::string GetWindowText() const override;
  void SetWindowText(const std::string& sjisText) override;
};
