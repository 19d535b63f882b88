#pragma once

#include <string>

#include "WinApp.h"

// The library's application base: the Japanese fonts for the templates and
// the Qt message boxes from construction on; the start folder and the process
// services once InitInstance runs.
class WinAppPlus : public WinApp {
 public:
  WinAppPlus(int& argc, char** argv);
  ~WinAppPlus() override;

  // The current folder when InitInstance ran (Shift_JIS); empty before.
  std::string startFolder;

 protected:
  bool InitInstance() override;
};
