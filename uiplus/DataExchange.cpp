/*
 * Binds controls to dialog items and copies item text in the direction saveAndValidate selects.
 */
#include "DataExchange.h"

#include "Dialog.h"
#include "DialogControl.h"

void DdxControl(DataExchange& dx, int id, DialogControl& control) {
  // A repeated exchange leaves an attached control alone.
  if (!control.HasWindow()) dx.dialog.AttachControl(id, control);
}

void DdxText(DataExchange& dx, int id, std::string& value) {
  if (dx.saveAndValidate) {
    value = dx.dialog.GetDlgItemText(id);
  } else {
    dx.dialog.SetDlgItemText(id, value);
  }
}
