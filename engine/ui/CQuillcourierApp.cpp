#include "CQuillcourierApp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "AddressBook.h"
#include "CQuillcourierDlg.h"
#include "EngineFolders.h"
#include "KeyFile.h"
#include "MainWindow.h"
#include "MessageBoxService.h"
#include "SealingTransport.h"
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

  SealingTransport sealing(transport_, AddressBook::At(GetSettingsPath()), KeyFolder());
  CQuillcourierDlg mainWindow(sealing, clock_, notice_);
  sealing.SetReports(&mainWindow);
  mainWindow.offerKey = [&](const std::string& address) {
    Engine& engine = mainWindow.GetEngine();
    MailAttempt attempt = sealing.OfferKey(engine.Settings(), address, engine.StopToken());
    for (const MailFailure& failure : attempt.failures) {
      if (!failure.text.empty()) PresentMessageBox(failure.boxType, failure.text);
    }
  };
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
