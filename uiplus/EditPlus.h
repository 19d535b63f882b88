#pragma once

#include <cstdint>

#include "ControlAnchor.h"
#include "Edit.h"

// The library's edit control: anchoring, an input-method mode applied on every
// focus gain, each change reported to the parent window, automatic advance to
// the next control at the text limit, truncation to the limit when the focus
// leaves, and the text of every finished composition reported.
class EditPlus : public Edit, public ControlAnchor {
 public:
  EditPlus() = default;

  std::string GetControlText() override;
  // Never advances the focus, whatever the length.
  void SetControlText(const std::string& text) override;

  // 0 leaves the input method alone, 1 closes it, 2 to 6 open it in a
  // conversion mode (full-width hiragana, full-width katakana, full-width
  // alphanumeric, half-width katakana, no conversion), 7 and up open it.
  std::uint8_t imeMode = 0;
  bool autoAdvance = true;

 protected:
  void PreSubclassWindow() override;
  bool OnReflectedCommand(int code) override;
  void OnInputMethodCommit(const QString& text) override;

 private:
  void ApplyImeMode();
  void OnChange();
  void OnKillFocus();
};
