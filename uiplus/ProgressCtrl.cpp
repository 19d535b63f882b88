/*
 * Sets up a textless, unfocusable bar whose template gives it the range 0 to 100.
 */
#include "ProgressCtrl.h"

ProgressCtrl::ProgressCtrl() {
  setTextVisible(false);
  setFocusPolicy(Qt::NoFocus);
}

void ProgressCtrl::ApplyTemplate(const ControlTemplate&, const DialogUnits&) {
  setRange(0, 100);
  // Leaves the value at -1, one below the minimum, until a position is set.
  reset();
}
