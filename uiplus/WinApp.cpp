#include "WinApp.h"

WinApp::WinApp(int& argc, char** argv) : QApplication(argc, argv) {
  // Windows come and go with modal runs; only the main window's end stops the loop.
  setQuitOnLastWindowClosed(false);
}

int WinApp::Run() {
  if (InitInstance()) loopResult_ = exec();
  return ExitInstance();
}

bool WinApp::InitInstance() { return true; }

int WinApp::ExitInstance() { return loopResult_; }
