#pragma once

#include <string>

#include "Dialog.h"

// The library's dialog base: remembers its placement under a key, closes by
// one rule for OK, Cancel and the close box, tells the main window when it
// has been initialised, and repaints without covering its controls twice.
class DialogPlus : public Dialog {
 public:
  DialogPlus(unsigned templateId, QWidget* parent);

  unsigned GetTemplateId() const { return TemplateId(); }
  // True when the main window exists and takes input: no modal dialog of it runs.
  static bool IsMainWndEnabled();
  void InvalidateChildren();

  // The placement key; empty switches persistence off.
  virtual std::string GetWndInfoKey();
  virtual void SaveWindowState();
  virtual void RestoreWindowState();

 protected:
  bool OnInitDialog() override;
  void OnShowWindow(bool show) override;
  void OnDestroy() override;
  void OnClose() override;
  void OnOK() override;
  void OnCancel() override;
};
