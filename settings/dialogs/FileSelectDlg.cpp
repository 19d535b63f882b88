#include "FileSelectDlg.h"

#include <QDateTime>

#include "ByteCountText.h"
#include "DataExchange.h"
#include "SjisLiteral.h"

namespace {

constexpr unsigned kTemplate = 133;
constexpr int kList = 1010;
constexpr int kColumnWidth = 100;
constexpr char kKey[] = "FileSelectDlg";

// Local time to the minute, as file managers show it.
std::string DateText(std::int64_t secondsSinceEpoch) {
  return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
      .toStdString();
}

}  // namespace

FileSelectDlg::FileSelectDlg(QWidget* parent) : DialogPlus(kTemplate, parent) {}

std::string FileSelectDlg::GetWndInfoKey() { return kKey; }

int FileSelectDlg::ShowFileList(const StringArray& list, const std::vector<std::int64_t>& dates) {
  fileList = list;
  fileDates = dates;
  return DoModal();
}

void FileSelectDlg::DoDataExchange(DataExchange& dx) {
  DialogPlus::DoDataExchange(dx);
  DdxControl(dx, kList, list_);
  DdxControl(dx, kIdOk, okButton_);
  DdxControl(dx, kIdCancel, cancelButton_);
}

bool FileSelectDlg::OnInitDialog() {
  // Smaller than its template the buttons would cover the list.
  setMinimumSize(size());
  DialogPlus::OnInitDialog();
  if (!caption.empty()) SetWindowText(this, caption);
  // The buttons follow the right edge, beside the list as it widens.
  list_.SetSizeAnchor(ANCHOR_LEFT | ANCHOR_TOP, ANCHOR_RIGHT | ANCHOR_BOTTOM);
  okButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);
  cancelButton_.SetMoveAnchor(ANCHOR_RIGHT | ANCHOR_TOP);

  list_.InsertColumn(0, "ファイル名"_sjis, kColumnWidth);
  list_.InsertColumn(1, "ﾌｧｲﾙｻｲｽﾞ"_sjis, kColumnWidth);
  list_.InsertColumn(2, "更新日時"_sjis, kColumnWidth);
  list_.SetLastColumnFillsWidth(true);
  list_.RestoreColumnWidths(kKey);

  // Name and size pairs; a trailing name without a size gets an empty size.
  for (std::size_t i = 0; i < fileList.size(); i += 2) {
    int row = list_.AppendItem(fileList[i]);
    if (i + 1 < fileList.size()) list_.SetItemText(row, 1, ListedSizeText(fileList[i + 1]));
    if (i / 2 < fileDates.size()) list_.SetItemText(row, 2, DateText(fileDates[i / 2]));
  }
  SelectFileChosenBefore();
  // The template puts the buttons first; a pick starts in the list.
  list_.setFocus(Qt::TabFocusReason);
  return false;
}

void FileSelectDlg::SelectFileChosenBefore() {
  for (int row = 0; row < list_.GetItemCount(); ++row) {
    if (list_.GetItemText(row, 0) != fileName) continue;
    list_.SetItemSelected(row, true);
    list_.SetFocusedItem(row);
    list_.EnsureVisible(row);
    return;
  }
}

void FileSelectDlg::OnOK() {
  int row = list_.GetSelectedIndex();
  if (row < 0 || row >= list_.GetItemCount()) return;
  fileName = list_.GetItemText(row, 0);
  DialogPlus::OnOK();
}

bool FileSelectDlg::OnNotify(int id, int code, std::intptr_t* result) {
  if (id != kList || code != kNotifyDoubleClick) return DialogPlus::OnNotify(id, code, result);
  if (list_.GetSelectedIndex() >= 0) OnOK();
  *result = 0;
  return true;
}

void FileSelectDlg::OnSize(int cx, int cy) {
  DialogPlus::OnSize(cx, cy);
  list_.SizeByAnchor(cx, cy);
  okButton_.MoveByAnchor(cx, cy);
  cancelButton_.MoveByAnchor(cx, cy);
}

void FileSelectDlg::OnDestroy() {
  DialogPlus::OnDestroy();
  list_.SaveColumnWidths(kKey);
}
