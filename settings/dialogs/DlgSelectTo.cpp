#include "DlgSelectTo.h"

#include "CodePage.h"
#include "DataExchange.h"
#include "InputDlg.h"
#include "LibraryMessages.h"
#include "SettingsCheck.h"
#include "SettingsFile.h"

namespace {

constexpr unsigned kTemplate = 130;
constexpr int kList = 1010;
constexpr int kColumnWidth = 100;
constexpr unsigned kRegistrationTimer = 1000;

const std::string& AddRowText() {
  static const std::string text = Utf8ToSjis("新規追加");
  return text;
}

}  // namespace

DlgSelectTo::DlgSelectTo(QWidget* parent) : DialogPlus(kTemplate, parent) {}

std::string DlgSelectTo::GetWndInfoKey() { return "DlgSelectTo"; }

void DlgSelectTo::DoDataExchange(DataExchange& dx) {
  DialogPlus::DoDataExchange(dx);
  DdxControl(dx, kList, list_);
  DdxControl(dx, kIdOk, okButton_);
  DdxControl(dx, kIdCancel, cancelButton_);
}

bool DlgSelectTo::OnInitDialog() {
  DialogPlus::OnInitDialog();
  list_.InsertColumn(0, Utf8ToSjis("名前"), kColumnWidth);
  list_.InsertColumn(1, Utf8ToSjis("メールアドレス"), kColumnWidth);
  list_.SetLastColumnFillsWidth(true);
  list_.SetExtendedStyle(list_.GetExtendedStyle() | kListExtendedGridLines);

  list_.SetSizeAnchor(ANCHOR_LEFT | ANCHOR_TOP, ANCHOR_RIGHT | ANCHOR_BOTTOM);
  okButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  cancelButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);

  for (const AddressEntry& entry : LoadAddressBook()) {
    list_.SetItemText(list_.AppendItem(entry.name), 1, entry.email);
  }
  list_.AppendItem(AddRowText());
  list_.RestoreColumnWidths();

  if (editMode) SetTimer(kRegistrationTimer, 1);
  // The template puts the buttons first; a pick starts in the list.
  list_.setFocus(Qt::TabFocusReason);
  return false;
}

void DlgSelectTo::AddEntry() {
  InputDlg input(this);
  if (input.DoModal() != kIdOk || CheckAddress(input.name, input.address) != 1) return;
  // The add row becomes the new entry and a fresh add row goes below it.
  int row = list_.GetItemCount() - 1;
  list_.SetItemText(row, 0, input.name);
  list_.SetItemText(row, 1, input.address);
  list_.AppendItem(AddRowText());
  AddAddress(input.name, input.address);
}

void DlgSelectTo::OnTimer(unsigned id) {
  KillTimer(id);
  if (editMode) AddEntry();
  DialogPlus::OnTimer(id);
}

std::intptr_t DlgSelectTo::OnMessage(unsigned message, std::uintptr_t wparam,
                                     std::intptr_t lparam) {
  if (message != kMessageListClick) return DialogPlus::OnMessage(message, wparam, lparam);
  int row = -1;
  int column = -1;
  list_.GetCellAtCursor(row, column);
  if (row >= 0 && column >= 0 && list_.GetItemText(row, column) == AddRowText()) AddEntry();
  return 0;
}

bool DlgSelectTo::OnNotify(int id, int code, std::intptr_t* result) {
  if (id != kList || code != kNotifyDoubleClick) return DialogPlus::OnNotify(id, code, result);
  if (list_.GetSelectedIndex() >= 0) OnOK();
  *result = 0;
  return true;
}

void DlgSelectTo::OnOK() {
  int row = list_.GetSelectedIndex();
  if (row >= 0 && row < list_.GetItemCount()) {
    name = list_.GetItemText(row, 0);
    address = list_.GetItemText(row, 1);
  }
  DialogPlus::OnOK();
}

void DlgSelectTo::OnSize(int cx, int cy) {
  DialogPlus::OnSize(cx, cy);
  okButton_.MoveByAnchor(cx, cy);
  cancelButton_.MoveByAnchor(cx, cy);
  list_.SizeByAnchor(cx, cy);
  InvalidateChildren();
}

void DlgSelectTo::OnDestroy() {
  DialogPlus::OnDestroy();
  list_.SaveColumnWidths();
}
