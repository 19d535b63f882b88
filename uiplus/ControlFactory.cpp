/*
 * Chooses the control class for a template kind and tests whether Tab stops at a widget.
 */
#include "ControlFactory.h"

#include "Button.h"
#include "Edit.h"
#include "ListCtrl.h"
#include "Static.h"

DialogControl* CreateControl(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton:
      return new Button;
    case ControlKind::GroupBox:
    case ControlKind::StaticText:
    case ControlKind::Icon:
      return new Static;
    case ControlKind::Edit:
      return new Edit;
    case ControlKind::ListView:
      return new ListCtrl;
  }
  // Reached only by a value that matches none of the cases.
  return new Static;
}

bool IsTabStop(const QWidget* widget) {
  const QWidget* target = widget->focusProxy() != nullptr ? widget->focusProxy() : widget;
  // The bit test also accepts StrongFocus and WheelFocus, which both contain TabFocus.
  return (target->focusPolicy() & Qt::TabFocus) != 0;
}
