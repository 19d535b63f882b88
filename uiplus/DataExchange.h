#pragma once

#include <string>

class Dialog;
class DialogControl;

// One pass of data exchange between a dialog's controls and its members.
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saveAndValidate)
      : dialog(dialog), saveAndValidate(saveAndValidate) {}

  Dialog& dialog;
  const bool saveAndValidate;  // true: from the controls into the members
};

// Attaches the control object to the dialog item of `id` on the first pass of
// the window's life; later passes leave it attached.
void DdxControl(DataExchange& dx, int id, DialogControl& control);

// Moves the item's window text (Shift_JIS) into `value` or the other way.
void DdxText(DataExchange& dx, int id, std::string& value);
