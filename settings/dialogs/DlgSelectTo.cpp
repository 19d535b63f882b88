/*
 * Shows the address book as a list and carries out the actions on its selected row. Each button
 * action takes the peer from the row's address cell, and the editing ones ask or warn in a box,
 * change the stored data and then bring that row up to date by hand, since nothing reloads the
 * list. The row for adding must stay last, because its position marks the end of the peers. Key
 * states are loaded again for each use and not kept here, while the own key comes from
 * `keyActions`, which may be null.
 */
#include "DlgSelectTo.h"

#include <algorithm>

#include "DataExchange.h"
#include "InputDlg.h"
#include "LibraryMessages.h"
#include "MessageBoxService.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SettingsCheck.h"
#include "SettingsFile.h"
#include "SjisLiteral.h"
#include "TextUtil.h"
#include "UIMessageBox.h"

namespace {

constexpr unsigned kTemplate = 130;
constexpr int kList = 1010;
constexpr int kKeyButton = 1050;
constexpr int kPlainButton = 1051;
constexpr int kResendButton = 1052;
constexpr int kEditButton = 1053;
constexpr int kDeleteButton = 1054;
constexpr int kKeyColumn = 2;
constexpr int kColumnWidth = 100;
constexpr unsigned kRegistrationTimer = 1000;

// Doubles as the mark by which OnMessage recognizes a click on the add row.
const std::string& AddRowText() { return "新規追加"_sjis; }

// The own address and its key pair from the program; null when either is missing.
const IdentityKey* ReadOwnKey(PeerKeyActions* keys, std::string& email) {
  // Handed back as a second result, because a safety number is made from both addresses as well as
  // both keys.
  email = LoadSettings().email;
  if (keys == nullptr || email.empty()) return nullptr;
  return keys->OwnKey(nullptr);
}

// A second key never lowers a confirmed peer to unconfirmed; the words only add that it waits, and
// `newKeySealed` decides whether it is shown as the peer's own notice or as a mere claim.
const std::string& KeyStateWords(const PeerKey& entry) {
  if (entry.state == PeerKey::State::None) return "鍵待ち"_sjis;
  if (entry.state == PeerKey::State::Unconfirmed) {
    return entry.newKey ? "受信済み・別の鍵が二つ (未確認)"_sjis : "受信済み (未確認)"_sjis;
  }
  if (!entry.newKey) return "確認済み"_sjis;
  return entry.newKeySealed ? "確認済み・相手が新しい鍵を通知 (未確認)"_sjis
                            : "確認済み・新しい鍵を名乗る鍵あり (未確認)"_sjis;
}

// A safety number with each half on a line of its own, as a box shows it.
std::string HalvesOnLines(std::string number) {
  // Works when the separating space falls exactly in the middle: "12345 67890" has 11 characters,
  // 11 / 2 = 5, and index 5 is the space. Other text, the empty one included, comes back
  // unchanged.
  const std::size_t middle = number.size() / 2;
  if (middle < number.size() && number[middle] == ' ') number[middle] = '\n';
  return number;
}

// The key column of a peer: its state and the safety numbers to compare, one
// for each key that can be confirmed.
std::string KeyStateText(const PeerKey& entry, const std::string& email, const IdentityKey* own) {
  std::string text = KeyStateWords(entry);
  if (entry.allowPlain) text += " 平文も可"_sjis;
  // A number needs both public keys, so without the own one the state words stand alone.
  if (own == nullptr) return text;
  // A space sets the first number off from the words, a slash each later one from the number
  // before it.
  const char* separator = " ";
  for (const PublicKey& key : entry.KeysToConfirm()) {
    text += separator + SafetyNumber(own->publicKey, email, key, entry.email);
    separator = " / ";
  }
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
  DdxControl(dx, kPlainButton, plainButton_);
  DdxControl(dx, kResendButton, resendButton_);
  DdxControl(dx, kEditButton, editButton_);
  DdxControl(dx, kDeleteButton, deleteButton_);
}

bool DlgSelectTo::OnInitDialog() {
  // Smaller than its template the buttons would cover the list.
  setMinimumSize(size());
  DialogPlus::OnInitDialog();
  list_.InsertColumn(0, "名前"_sjis, kColumnWidth);
  list_.InsertColumn(1, "メールアドレス"_sjis, kColumnWidth);
  list_.InsertColumn(kKeyColumn, "鍵と安全番号"_sjis, kColumnWidth);
  list_.SetLastColumnFillsWidth(true);
  list_.SetExtendedStyle(list_.GetExtendedStyle() | kListExtendedGridLines);
  // Columns as wide as a long name scroll sideways by pixels, so that its end shows too.
  list_.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  // The list stretches with the window while the buttons only follow its right edge; OnSize
  // applies these anchors.
  list_.SetSizeAnchor(ANCHOR_LEFT | ANCHOR_TOP, ANCHOR_RIGHT | ANCHOR_BOTTOM);
  okButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  cancelButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  keyButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  plainButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  resendButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  editButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  deleteButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);

  const std::vector<AddressEntry> entries = LoadAddressBook();
  for (const AddressEntry& entry : entries) {
    const int row = list_.AppendItem(entry.name);
    // Has to be set before ShowKeyState, which finds the peer by this cell.
    list_.SetItemText(row, 1, entry.email);
    ShowKeyState(row);
  }
  // Added for an empty book too: AddEntry and SelectedAddress both take the last row to be this
  // one.
  list_.AppendItem(AddRowText());
  list_.RestoreColumnWidths();
  // Names and addresses are shown whole, however narrow the stored widths.
  for (int column : {0, 1}) {
    // Saved first, since fitting the column overwrites it. The wider one wins: stored 100 and
    // needed 140 give 140, stored 200 stays 200.
    const int stored = list_.GetColumnWidth(column);
    list_.resizeColumnToContents(column);
    list_.SetColumnWidth(column, std::max(stored, list_.GetColumnWidth(column)));
  }
  // Counts the entries and not the rows, which include the add row.
  if (entries.size() == 1) {
    list_.SetItemSelected(0, true);
    list_.SetFocusedItem(0);
  }

  // AddEntry runs a modal dialog, so a timer puts it off until this method has returned.
  if (editMode) SetTimer(kRegistrationTimer, 1);
  // The template puts the buttons first; a pick starts in the list.
  list_.setFocus(Qt::TabFocusReason);
  return false;
}

void DlgSelectTo::AddEntry() {
  InputDlg input(this);
  // Cancel, or input that CheckAddress does not answer with 1, leaves list and file as they were.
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
  // A peer without a key record leaves the cell as it is, which is why EditEntry clears it
  // beforehand.
  if (!entry) return;
  std::string email;
  // A peer's key means the own one exists: answering its offer made it.
  const IdentityKey* own =
      entry->state != PeerKey::State::None ? ReadOwnKey(keyActions, email) : nullptr;
  // For a peer still without a key `own` is null and `email` empty; KeyStateText then returns
  // before it needs either.
  list_.SetItemText(row, kKeyColumn, KeyStateText(*entry, email, own));
}

std::string DlgSelectTo::SelectedAddress() {
  const int row = list_.GetSelectedIndex();
  // Refuses the add row as well as no selection: three peers make four rows, and row 3 fails
  // because 3 >= 4 - 1.
  if (row < 0 || row >= list_.GetItemCount() - 1) {
    UIWarningBox("%s", "相手を選んでください。"_sjis.c_str());
    return {};
  }
  return list_.GetItemText(row, 1);
}

void DlgSelectTo::ConfirmKey() {
  const std::string address = SelectedAddress();
  if (address.empty()) return;
  // Loaded now and not taken from the row, as a key may have arrived since the list was filled.
  std::optional<PeerKey> entry = FindPeerKey(LoadPeerKeys(GetSettingsPath()), address);
  std::string email;
  const IdentityKey* own = ReadOwnKey(keyActions, email);
  // A number can be compared only with a record, a received key and the own key; one box answers
  // for whichever is missing.
  if (!entry || entry->state == PeerKey::State::None || own == nullptr) {
    UIWarningBox("%s", "この相手の鍵はまだ届いていません。"_sjis.c_str());
    return;
  }
  // Two keys offered: each number in turn, the one the peer shows is confirmed.
  const std::vector<PublicKey> offered = entry->KeysToConfirm();
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const std::string number = SafetyNumber(own->publicKey, email, offered[i], entry->email);
    std::string question = address + "\n";
    if (offered.size() > 1) question += (i == 0 ? "1つ目の鍵の"_sjis : "2つ目の鍵の"_sjis);
    question += "安全番号:\n"_sjis + HalvesOnLines(number) + "\n\n" +
                "電話か直接会って、相手の画面にも同じ番号が出ているか確かめてください。"
                "同じならOKを押すと、この相手とのやり取りはすべて暗号化されます。"_sjis;
    if (offered.size() > 1) question += "違うならキャンセルを押してください。"_sjis;
    // Cancel goes on to the next offered key; after the last one the loop ends with nothing
    // confirmed.
    if (PresentMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, question) != kIdOk) continue;
    // Passes on the very number the user has just compared, which tells two offered keys apart.
    keyActions->ConfirmKey(address, number, nullptr);
    break;
  }
  // Also after a cancel, since the stored state may be newer than the one in the row.
  ShowKeyState(list_.GetSelectedIndex());
}

void DlgSelectTo::TogglePlain() {
  const std::string address = SelectedAddress();
  if (address.empty()) return;
  std::optional<PeerKey> entry = FindPeerKey(LoadPeerKeys(GetSettingsPath()), address);
  // Plain mail is an exception from encryption, and only a confirmed peer has encryption to be
  // excepted from.
  if (!entry || entry->state != PeerKey::State::Confirmed) {
    UIWarningBox("%s", "鍵を確認していない相手とは、今も平文でやり取りしています。"_sjis.c_str());
    return;
  }
  // Only granting the permission asks, because it gives up encryption; taking it back happens at
  // once.
  if (!entry->allowPlain) {
    const std::string question =
        address + "\n" +
        "この相手との平文のやり取りを許可しますか。許可すると、この相手へは暗号化せずに送り、"
        "暗号化されていないメールも受け取ります。鍵をなくした相手のためのもので、"
        "鍵を確認し直すと取り消されます。"_sjis;
    if (PresentMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, question) != kIdOk) return;
  }
  SetPlainAllowed(GetSettingsPath(), address, !entry->allowPlain);
  ShowKeyState(list_.GetSelectedIndex());
}

void DlgSelectTo::ResendKey() {
  const std::string address = SelectedAddress();
  // A missing selection has already had its box from SelectedAddress; without `keyActions` nothing
  // is sent.
  if (!address.empty() && keyActions != nullptr) keyActions->OfferKey(address);
}

void DlgSelectTo::EditEntry() {
  const std::string address = SelectedAddress();
  if (address.empty()) return;
  // SelectedAddress has ruled out the add row, so this is a peer's row; it is kept for the updates
  // after the dialog.
  const int row = list_.GetSelectedIndex();
  InputDlg input(this);
  input.caption = "宛先の編集"_sjis;
  input.name = list_.GetItemText(row, 0);
  input.address = address;
  if (input.DoModal() != kIdOk || CheckAddress(input.name, input.address) != 1) return;
  // The file is changed before the list, so every outcome but Changed returns with the row
  // untouched. Failed needs no box here, as one has been shown already.
  switch (ChangeAddress(address, input.name, input.address)) {
    case EntryEdit::Changed:
      break;
    case EntryEdit::Taken:
      UIWarningBox("%s", "このメールアドレスはすでにアドレス帳にあります。"_sjis.c_str());
      return;
    case EntryEdit::Missing:
      UIWarningBox("%s", "この宛先はもうアドレス帳にありません。"_sjis.c_str());
      return;
    case EntryEdit::Failed:
      return;
  }
  list_.SetItemText(row, 0, input.name);
  list_.SetItemText(row, 1, input.address);
  // Without this the old peer's state and safety number would stay beside a new address that has
  // no key record yet.
  list_.SetItemText(row, kKeyColumn, "");
  ShowKeyState(row);
  // An address that differs only in case is the same peer and gets no new offer; a change of name
  // alone sends none either.
  if (!EqualsIgnoreCase(address, input.address) && keyActions != nullptr) {
    keyActions->OfferKey(input.address);
  }
}

void DlgSelectTo::DeleteEntry() {
  const std::string address = SelectedAddress();
  if (address.empty()) return;
  const int row = list_.GetSelectedIndex();
  const std::string question = list_.GetItemText(row, 0) + " <" + address + ">\n" +
                               "この宛先を削除してもよろしいですか？"
                               "受け取った鍵と確認も一緒に消えます。"_sjis;
  if (PresentMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, question) != kIdOk) return;
  const EntryEdit removed = RemoveAddress(address);
  // The entry is still in the file, so its row stays.
  if (removed == EntryEdit::Failed) return;
  // Gone either way: by this delete or by another process.
  list_.removeRow(row);
}

bool DlgSelectTo::OnCommand(int id, int code) {
  switch (id) {
    case kKeyButton:
      ConfirmKey();
      return true;
    case kPlainButton:
      TogglePlain();
      return true;
    case kResendButton:
      ResendKey();
      return true;
    case kEditButton:
      EditEntry();
      return true;
    case kDeleteButton:
      DeleteEntry();
      return true;
    default:
      return DialogPlus::OnCommand(id, code);
  }
}

void DlgSelectTo::OnTimer(unsigned id) {
  // Makes the timer fire once. It must go before AddEntry, whose modal dialog processes events and
  // would let the timer open another one on top.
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
  // The cell is recognized by its text, so the click has to land on the words themselves and not
  // on another column of that row.
  if (row >= 0 && column >= 0 && list_.GetItemText(row, column) == AddRowText()) AddEntry();
  return 0;
}

bool DlgSelectTo::OnNotify(int id, int code, std::intptr_t* result) {
  if (id != kList || code != kNotifyDoubleClick) return DialogPlus::OnNotify(id, code, result);
  // A double click on a peer acts as OK; without a selection it is consumed and the dialog stays
  // open.
  if (list_.GetSelectedIndex() >= 0) OnOK();
  *result = 0;
  return true;
}

void DlgSelectTo::OnOK() {
  // Copied out before the base call ends the run. Without a selection both members keep what they
  // held before.
  int row = list_.GetSelectedIndex();
  if (row >= 0 && row < list_.GetItemCount()) {
    name = list_.GetItemText(row, 0);
    address = list_.GetItemText(row, 1);
  }
  DialogPlus::OnOK();
}

void DlgSelectTo::OnSize(int cx, int cy) {
  DialogPlus::OnSize(cx, cy);
  // Each anchored control is moved by its own call, so a new button needs its anchor in
  // OnInitDialog and a line here.
  okButton_.MoveByAnchor(cx, cy);
  cancelButton_.MoveByAnchor(cx, cy);
  keyButton_.MoveByAnchor(cx, cy);
  plainButton_.MoveByAnchor(cx, cy);
  resendButton_.MoveByAnchor(cx, cy);
  editButton_.MoveByAnchor(cx, cy);
  deleteButton_.MoveByAnchor(cx, cy);
  list_.SizeByAnchor(cx, cy);
  InvalidateChildren();
}

void DlgSelectTo::OnDestroy() {
  DialogPlus::OnDestroy();
  // Counterpart of RestoreColumnWidths in OnInitDialog, so that widths set by the user carry over
  // to the next opening.
  list_.SaveColumnWidths();
}
