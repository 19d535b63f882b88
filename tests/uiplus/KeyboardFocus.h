#pragma once

#include <vector>

// The control id of the library control that holds the keyboard focus (the
// control itself or the editor inside it), or 0 when none does.
int FocusedControlId();

// Presses Tab `count` times where the focus is; the control ids it visits.
std::vector<int> TabVisits(int count);
