/*
 * Passes Qt's click signal to the owner as a command and converts the button's text between
 * Shift_JIS and QString.
 */
#include "Button.h"

#include "QtText.h"

Button::Button() {
  connect(this, &QPushButton::clicked, this, [this] { SendCommandToOwner(kButtonClicked); });
}

void Button::ApplyTemplate(const ControlTemplate& control, const DialogUnits&) {
  setText(QString::fromUtf8(control.text));
  setAutoDefault(true);
  setDefault(control.kind == ControlKind::DefaultPushButton);
  // Without the tab-stop style a click still gives focus, but Tab skips the button.
  setFocusPolicy((control.style & kControlTabStop) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
}

std::string Button::GetWindowText() const { return ToSjis(text()); }

void Button::SetWindowText(const std::string& sjisText) { setText(ToQString(sjisText)); }
