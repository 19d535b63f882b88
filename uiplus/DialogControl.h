#pragma once

#include <cstdint>
#include <string>

#include "DialogTemplate.h"

class DialogUnits;
class QWidget;

// Notification codes a control sends to its dialog (commands and notifications).
inline constexpr int kButtonClicked = 0;  // also the code of menu commands
inline constexpr int kEditSetFocus = 0x0100;
inline constexpr int kEditKillFocus = 0x0200;
inline constexpr int kEditChange = 0x0300;
inline constexpr int kNotifyClick = -2;
inline constexpr int kNotifyDoubleClick = -3;
inline constexpr int kNotifyRightClick = -5;

// A control object of the window library: a Qt widget that can be made from
// one control of a dialog template. It has a window while it is part of a
// built dialog, from the moment it is created or attached until the dialog's
// window is destroyed.
class DialogControl {
 public:
  virtual ~DialogControl() = default;

  virtual QWidget* Widget() = 0;
  // Gives the widget the look and behaviour of the template control, as a
  // freshly created window: contents of an earlier window are dropped.
  virtual void ApplyTemplate(const ControlTemplate& control, const DialogUnits& units) = 0;
  // Runs when the object is attached to a dialog item, before it is used.
  virtual void PreSubclassWindow() {}

  // Window text in Shift_JIS.
  virtual std::string GetWindowText() const = 0;
  virtual void SetWindowText(const std::string& sjisText) = 0;

  int GetDlgCtrlID() const { return controlId_; }
  bool HasWindow() const { return hasWindow_; }

  // Called by the dialog that creates, attaches or destroys the window.
  void BindWindow(int controlId);
  void UnbindWindow();

 protected:
  // The control's own handling of a notification it raises (reflection);
  // true consumes it, so the dialog never hears of it.
  virtual bool OnReflectedCommand(int code);
  virtual bool OnReflectedNotify(int code, std::intptr_t* result);

  // Offers the notification to the control itself, then to its dialog.
  void SendCommandToOwner(int code);
  std::intptr_t SendNotifyToOwner(int code);

 private:
  int controlId_ = 0;
  bool hasWindow_ = false;
};

// The window that hears of a control's notifications and library messages:
// the nearest enclosing dialog, or the widget's parent when there is none.
QWidget* ParentWindow(const QWidget* control);

// The control id of a library control, or 0.
int GetDlgCtrlID(const QWidget* widget);

// False for a library dialog or control without a window; true for any other
// existing widget.
bool HasLiveWindow(const QWidget* widget);

// The window text of any widget in Shift_JIS: a library control's own text,
// a window's caption otherwise.
std::string GetWindowText(const QWidget* widget);
void SetWindowText(QWidget* widget, const std::string& sjisText);
