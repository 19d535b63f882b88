#pragma once

#include <QWidget>

#include "DialogControl.h"

class QGroupBox;
class QLabel;

// The library's static control: a text, an icon or a group box frame, whatever
// the template asks for, drawn by the Qt widget inside it.
class Static : public QWidget, public DialogControl {
 public:
  Static();

  QWidget* Widget() override { return this; }
  void ApplyTemplate(const ControlTemplate& control, const DialogUnits& units) override;
  std::string GetWindowText() const override;
  void SetWindowText(const std::string& sjisText) override;

  // The widget that draws the control.
  QWidget* Face() const;

 private:
  void ReplaceFace(QWidget* face);

  QLabel* label_ = nullptr;
  QGroupBox* groupBox_ = nullptr;
};

// Pixels of a large icon, the size an icon control takes.
inline constexpr int kIconSize = 32;
