#pragma once

#include <functional>
#include <memory>

#include "CQuillcourierDlg.h"
#include "DlgWait.h"
#include "EditPlus.h"
#include "MailServerParties.h"
#include "MainWindowFixture.h"

// Mail goes through the real servers; every wait gives up after this.
constexpr int kDeliveryLimit = 60000;

// Alice in the program's main window in the test program's start folder; Bob
// a headless copy polling in his own, both over the local mail servers.
class MainWindowOverMailServersTest : public MailServerTest {
 protected:
  void SetUp() override;

  // Runs the window modally as the program does, `body` once it is up, and
  // then closes it through its close handler.
  void Run(const std::function<void()>& body);

  EditPlus& Edit(int id) { return *dynamic_cast<EditPlus*>(window->GetDlgItem(id)); }
  void Command(int id) { window->DispatchCommand(id, 0); }
  void Click(int id);
  bool Shows(const EventRow& row);
  // Asks the peer for its file list with the file button and chooses the
  // first file of the selection dialog; the list the dialog was given.
  StringArray ChooseFirstListedFile();

  RecordedNotices notices;
  std::unique_ptr<CQuillcourierDlg> window;
};
