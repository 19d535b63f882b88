#pragma once

#include <string>

#include "ButtonPlus.h"
#include "DialogPlus.h"
#include "ListCtrlPlus.h"
#include "PeerKeyActions.h"

// The address book: picks a peer (selection mode) or adds one at once
// (registration mode). The last row, "新規追加", adds a new entry. Each peer's
// row shows the state of its key (awaited, received or confirmed) with the
// safety number, which the user confirms with the key button once both sides
// show the same number. Two more buttons allow plain exchanges with a peer
// and send the own key to it again; two others edit and delete an entry. The
// only entry of a book is selected from the start; the name and address
// columns are as wide as their longest text.
class DlgSelectTo : public DialogPlus {
 public:
  explicit DlgSelectTo(QWidget* parent = nullptr);

  std::string GetWndInfoKey() override;

  // Set by the caller before the run for registration mode.
  bool editMode = false;
  // After OK: the two columns of the selected row; empty when none was selected.
  std::string name;
  std::string address;
  // The program's keys: the key column's safety numbers and the key and resend
  // buttons go through them; without them no number shows and no key is sent.
  PeerKeyActions* keyActions = nullptr;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  void OnOK() override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(int id, int code, std::intptr_t* result) override;
  std::intptr_t OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  void OnSize(int cx, int cy) override;
  void OnTimer(unsigned id) override;
  void OnDestroy() override;

 private:
  // Asks for a new entry; a valid one replaces the add row and is stored.
  void AddEntry();
  // Shows the selected peer's safety number and confirms its key when the user says so.
  void ConfirmKey();
  // Allows plain exchanges with the selected peer, or forbids them again.
  void TogglePlain();
  void ResendKey();
  // Changes the selected entry's name and address; a new address is a new
  // peer without a key, offered the own one.
  void EditEntry();
  // Deletes the selected entry, with its keys, once the user agrees.
  void DeleteEntry();
  // The address of the selected peer's row; empty, with a box, when none is selected.
  std::string SelectedAddress();
  void ShowKeyState(int row);

  ListCtrlPlus list_;
  ButtonPlus okButton_;
  ButtonPlus cancelButton_;
  ButtonPlus keyButton_;
  ButtonPlus plainButton_;
  ButtonPlus resendButton_;
  ButtonPlus editButton_;
  ButtonPlus deleteButton_;
};
