#include "WinAppPlus.h"

#include <csignal>

#include "DialogUnits.h"
#include "QtMessageBox.h"
#include "StartFolder.h"

WinAppPlus::WinAppPlus(int& argc, char** argv) : WinApp(argc, argv) {
  InstallFontSubstitutions();
  InstallQtMessageBoxPresenter();
}

WinAppPlus::~WinAppPlus() {
  startFolder.clear();
  RemoveQtMessageBoxPresenter();
}

bool WinAppPlus::InitInstance() {
  RecordStartFolder();
  startFolder = StartFolder();
  // Sockets need nothing started on Linux, but a peer that closes its end
  // must end a write with an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  return WinApp::InitInstance();
}
