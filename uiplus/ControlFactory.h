#pragma once

#include "DialogTemplate.h"

class DialogControl;

// A new library control object of the class that serves the template kind;
// the caller owns it (through its widget's parent).
DialogControl* CreateControl(ControlKind kind);

// True when the widget (or the widget it hands its focus to) is reached by Tab.
class QWidget;
bool IsTabStop(const QWidget* widget);
