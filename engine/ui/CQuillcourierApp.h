#pragma once

#include "DesktopNotice.h"
#include "WinAppPlus.h"

// The program's application object: prepares the start folder (address.xml,
// Up, Down) and runs the main window modally; the program ends with it.
class CQuillcourierApp : public WinAppPlus {
 public:
  CQuillcourierApp(int& argc, char** argv);

 protected:
  // Reports failure in every case, so that no message loop runs after it.
  bool InitInstance() override;

 private:
  DesktopNotice notice_;
};
