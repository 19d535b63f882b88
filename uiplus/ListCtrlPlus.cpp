/*
 * Connects a report list to its parent window and the application profile. PreSubclassWindow
 * attaches the header handle, from which the column count is read; before that the count is 0, so
 * finding the cell at the cursor, saving and restoring see no columns. Widths are stored by column
 * index, so they fit only a list whose columns keep their order.
 */
#include "ListCtrlPlus.h"

#include <QCursor>
#include <QHeaderView>

#include "AppProfile.h"
#include "LibraryMessages.h"
#include "TextUtil.h"

void ListCtrlPlus::PreSubclassWindow() {
  if (QHeaderView* headerWindow = GetHeaderWindow()) header.Attach(headerWindow);
  AttachAnchor(this);
  SetExtendedStyle(kListExtendedFullRowSelect);
  ListCtrl::PreSubclassWindow();
}

int ListCtrlPlus::GetColumnCount() const { return header.GetItemCount(); }

int ListCtrlPlus::GetSelectedIndex() const {
  for (int item = 0; item < GetItemCount(); ++item) {
    if (IsItemSelected(item)) return item;
  }
  return -1;
}

int ListCtrlPlus::GetCellAtCursor(int& item, int& column) {
  QPoint point = viewport()->mapFromGlobal(QCursor::pos());
  item = HitTestItem(point);
  column = -1;
  // Adds up right edges: widths of 50 and 80 give 50 and 130, so x = 60 is column 1, while x = 200
  // leaves the column at -1. The item is found separately and may be valid even then.
  int right = 0;
  for (int i = 0; i < GetColumnCount(); ++i) {
    right += GetColumnWidth(i);
    if (point.x() < right) {
      column = i;
      break;
    }
  }
  return item;
}

int ListCtrlPlus::AppendItem(const std::string& text) { return InsertItem(GetItemCount(), text); }

std::string ListCtrlPlus::ColumnSection(const char* key) const {
  return key != nullptr ? std::string(key) : GetString("ListCtrl_%d", GetDlgCtrlID());
}

void ListCtrlPlus::SaveColumnWidths(const char* key) {
  std::string section = ColumnSection(key);
  if (!HasWindow()) return;
  int count = GetColumnCount();
  AppProfile profile;
  for (int i = 0; i < count; ++i) {
    profile.WriteInt(section, GetString("Col%d", i), GetColumnWidth(i));
  }
}

void ListCtrlPlus::RestoreColumnWidths(const char* key) {
  std::string section = ColumnSection(key);
  if (!HasWindow()) return;
  AppProfile profile;
  for (int i = 0; i < GetColumnCount(); ++i) {
    // The current width is the default, so a column without an entry keeps its width.
    int width = profile.GetInt(section, GetString("Col%d", i), GetColumnWidth(i));
    // The platform takes the width as an unsigned 16-bit value.
    SetColumnWidth(i, static_cast<std::uint16_t>(width));
  }
}

bool ListCtrlPlus::OnReflectedNotify(int code, std::intptr_t* result) {
  unsigned message = 0;
  if (code == kNotifyClick) message = kMessageListClick;
  if (code == kNotifyRightClick) message = kMessageListRightClick;
  // Other codes, such as the double click, keep the base class's handling.
  if (message == 0) return ListCtrl::OnReflectedNotify(code, result);
  SendWindowMessage(ParentWindow(this), message, static_cast<std::uintptr_t>(GetDlgCtrlID()),
                    ToLparam(this));
  *result = 0;
  return true;
}

void ListCtrlPlus::scrollContentsBy(int dx, int dy) {
  // Scrolling normally moves the pixels already drawn and repaints the uncovered strip; this marks
  // the whole viewport for repainting.
  viewport()->update();
  ListCtrl::scrollContentsBy(dx, dy);
}
