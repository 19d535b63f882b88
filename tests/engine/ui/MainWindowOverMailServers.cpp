/*
 * Runs the main window against the mail servers of the base fixture instead of a fake network.
 * SetUp prepares the same kind of start folder with Alice's account; Run carries out the body
 * inside the modal loop, then closes the window and times the shutdown. The remaining helpers
 * press buttons, look for rows and step through the file selection.
 */
#include "MainWindowOverMailServers.h"

#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>

#include "EngineFolders.h"
#include "FileSelectDlg.h"
#include "ListCtrlPlus.h"
#include "MainWindow.h"
#include "MainWindowFixture.h"
#include "SettingsFile.h"
#include "StartFolder.h"

void MainWindowOverMailServersTest::SetUp() {
  MailServerTest::SetUp();
  // A fatal failure in the base SetUp returns only from that function, so it is checked here
  // before building on its servers.
  if (HasFatalFailure()) return;
  for (const auto& entry : std::filesystem::directory_iterator(StartPath())) {
    std::filesystem::remove_all(entry.path());
  }
  std::filesystem::remove(ProfilePath());
  CreateExchangeFolders(StartFolder());
  EnsureSettingsFile();
  SaveSettings(aliceAccount);
  AddAddress("Bob", kBob);
  window = std::make_unique<CQuillcourierDlg>(
      notices, ExchangeParts{.network = &transport, .clock = &clock});
}

void MainWindowOverMailServersTest::Run(const std::function<void()>& body) {
  SetMainWindow(window.get());
  QTimer::singleShot(0, window.get(), [&] {
    body();
    // The close command is dispatched directly, so the time measured covers the whole close
    // handler: it may take up to one poll period more than its shutdown pauses.
    auto start = std::chrono::steady_clock::now();
    Command(kIdCancel);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds((Engine::kShutdownPauses + 1) * Engine::kPollPeriod));
    EXPECT_TRUE(window->PollThreadEnded());
    if (window->HasWindow()) window->DestroyWindow();
  });
  window->DoModal();
  SetMainWindow(nullptr);
}

void MainWindowOverMailServersTest::Click(int id) {
  dynamic_cast<QPushButton&>(*window->GetDlgItem(id)).click();
}

bool MainWindowOverMailServersTest::Shows(const EventRow& row) {
  ListCtrlPlus& list = *dynamic_cast<ListCtrlPlus*>(window->GetDlgItem(1000));
  for (int item = 0; item < list.GetItemCount(); ++item) {
    if (EventRow{list.GetItemText(item, 0), list.GetItemText(item, 1)} == row) return true;
  }
  return false;
}

StringArray MainWindowOverMailServersTest::ChooseFirstListedFile() {
  StringArray listed;
  // Both watchers are set before the click, because the dialogs run modally inside it and the next
  // statement comes only after they have closed.
  WhenModal<DlgWait>([](DlgWait& wait) { CloseWhenLate(wait, kDeliveryLimit); });
  WhenModal<FileSelectDlg>(
      [&](FileSelectDlg& select) {
        // Copied while the dialog is still up; an empty list is cancelled and returned empty.
        listed = select.fileList;
        // OK ends the dialog only with a row selected.
        if (!listed.empty()) select.findChild<ListCtrlPlus*>()->SetItemSelected(0, true);
        select.DispatchCommand(listed.empty() ? kIdCancel : kIdOk, 0);
      },
      kDeliveryLimit);
  Click(1005);
  return listed;
}
