#include "DlgSelectTo.h"

#include "CodePage.h"
#include "DataExchange.h"
#include "IdentityKey.h"
#include "InputDlg.h"
#include "LibraryMessages.h"
#include "MessageBoxService.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SettingsCheck.h"
#include "SettingsFile.h"
#include "UIMessageBox.h"

namespace {

constexpr unsigned kTemplate = 130;
constexpr int kList = 1010;
constexpr int kKeyButton = 1050;
constexpr int kKeyColumn = 2;
constexpr int kColumnWidth = 100;
constexpr unsigned kRegistrationTimer = 1000;

const std::string& AddRowText() {
  static const std::string text = Utf8ToSjis("新規追加");
  return text;
}

// The key column of a peer: its state and the safety number to compare.
std::string KeyStateText(const PeerKey& entry, const IdentityKey* own) {
  if (entry.state == PeerKey::State::None) return {};
  std::string text = Utf8ToSjis(entry.newKey ? "鍵が変わりました (未確認)"
                                : entry.state == PeerKey::State::Confirmed ? "確認済み"
                                                                           : "未確認");
  if (entry.allowPlain) text += Utf8ToSjis(" 平文も可");
  if (own != nullptr) text += " " + SafetyNumber(own->publicKey, entry.KeyToConfirm());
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
  DdxControl(dx, kKeyButton, keyButton_);
}

bool DlgSelectTo::OnInitDialog() {
  DialogPlus::OnInitDialog();
  list_.InsertColumn(0, Utf8ToSjis("名前"), kColumnWidth);
  list_.InsertColumn(1, Utf8ToSjis("メールアドレス"), kColumnWidth);
  list_.InsertColumn(kKeyColumn, Utf8ToSjis("鍵と安全番号"), kColumnWidth);
  list_.SetLastColumnFillsWidth(true);
  list_.SetExtendedStyle(list_.GetExtendedStyle() | kListExtendedGridLines);

  list_.SetSizeAnchor(ANCHOR_LEFT | ANCHOR_TOP, ANCHOR_RIGHT | ANCHOR_BOTTOM);
  okButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  cancelButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  keyButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);

  for (const AddressEntry& entry : LoadAddressBook()) {
    const int row = list_.AppendItem(entry.name);
    list_.SetItemText(row, 1, entry.email);
    ShowKeyState(row);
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

void DlgSelectTo::ShowKeyState(int row) {
  std::optional<PeerKey> entry =
      FindPeerKey(LoadPeerKeys(GetSettingsPath()), list_.GetItemText(row, 1));
  if (!entry || entry->state == PeerKey::State::None) return;
  // A peer's key means the own one exists: answering its offer made it.
  IdentityKey own;
  const bool ownKnown = ReadOrCreateIdentityKey(IdentityKeyPath(), own);
  list_.SetItemText(row, kKeyColumn, KeyStateText(*entry, ownKnown ? &own : nullptr));
}

void DlgSelectTo::ConfirmKey() {
  const int row = list_.GetSelectedIndex();
  if (row < 0 || row >= list_.GetItemCount() - 1) {
    UIWarningBox("%s", Utf8ToSjis("鍵を確認する相手を選んでください。").c_str());
    return;
  }
  const std::string address = list_.GetItemText(row, 1);
  std::optional<PeerKey> entry = FindPeerKey(LoadPeerKeys(GetSettingsPath()), address);
  IdentityKey own;
  if (!entry || entry->state == PeerKey::State::None ||
      !ReadOrCreateIdentityKey(IdentityKeyPath(), own)) {
    UIWarningBox("%s", Utf8ToSjis("この相手の鍵はまだ届いていません。").c_str());
    return;
  }
  const std::string number = SafetyNumber(own.publicKey, entry->KeyToConfirm());
  const std::string question =
      address + "\n" + Utf8ToSjis("安全番号: ") + number + "\n\n" +
      Utf8ToSjis(
          "電話か直接会って、相手の画面にも同じ番号が出ているか確かめてください。"
          "同じならOKを押すと、この相手とのやり取りはすべて暗号化されます。");
  if (PresentMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, question) != kIdOk) return;
  ConfirmPeerKey(GetSettingsPath(), address, own.publicKey, number);
  ShowKeyState(row);
}

bool DlgSelectTo::OnCommand(int id, int code) {
  if (id != kKeyButton) return DialogPlus::OnCommand(id, code);
  ConfirmKey();
  return true;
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
  keyButton_.MoveByAnchor(cx, cy);
  list_.SizeByAnchor(cx, cy);
  InvalidateChildren();
}

void DlgSelectTo::OnDestroy() {
  DialogPlus::OnDestroy();
  list_.SaveColumnWidths();
}
