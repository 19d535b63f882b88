#pragma once

#include <QProgressBar>

#include "DialogControl.h"

// The library's progress bar: a position within a range, drawn as a bar
// without text of its own. An empty range (lower equals upper) shows that
// something is going on without saying how far it has come.
class ProgressCtrl : public QProgressBar, public DialogControl {
 public:
  ProgressCtrl();

  QWidget* Widget() override { return this; }
  void ApplyTemplate(const ControlTemplate& control, const DialogUnits& units) override;
  std::string GetWindowText() const override { return {}; }
  void SetWindowText(const std::string&) override {}

  void SetRange(int lower, int upper) { setRange(lower, upper); }
  void SetPos(int position) { setValue(position); }
  int GetPos() const { return value(); }
};
