#include "WinApp.h"

WinApp::WinApp(int& argc, char** argv) : QApplication(argc, argv) {
  // Windows come and go with modal runs; only the main window's end stops the loop.
  setQuitOnLastWindowClosed(false);
}

int WinApp::Run() {
  if (InitInstance()) {
    inLoop_ = true;
    loopResult_ = exec();
    inLoop_ = false;
  }
  return ExitInstance();
}

void WinApp::EndMessageProcessing() {
  if (inLoop_) exit(0);
}

bool WinApp::InitInstance() { return true; }

int WinApp::ExitInstance() { return loopResult_; }
