#include "CQuillcourierApp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "CQuillcourierDlg.h"
#include "EngineFolders.h"
#include "MainWindow.h"
#include "SettingsFile.h"
#include "StringTable.h"
#include "UIMessageBox.h"

namespace {

constexpr unsigned kIdSocketFailureText = 103;

// There is no socket library to start here; a socket that can be made stands for it.
bool SocketsUsable() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return false;
  close(probe);
  return true;
}

}  // namespace

CQuillcourierApp::CQuillcourierApp(int& argc, char** argv) : WinAppPlus(argc, argv) {}

bool CQuillcourierApp::InitInstance() {
  WinAppPlus::InitInstance();
  if (!SocketsUsable()) {
    UIMessageBox("%s", LoadStringResource(kIdSocketFailureText).c_str());
    return false;
  }
  EnsureSettingsFile();
  CreateExchangeFolders(startFolder);

  CQuillcourierDlg mainWindow(notice_);
  SetMainWindow(&mainWindow);
  mainWindow.DoModal();
  if (!mainWindow.PollThreadEnded()) {
    // The poll thread is still inside a mail session or a transfer and would
    // hold up the end; it ends with the process.
    std::fflush(nullptr);
    _exit(ExitInstance());
  }
  return false;
}
