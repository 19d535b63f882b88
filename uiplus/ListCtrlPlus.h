#pragma once

#include "ControlAnchor.h"
#include "HeaderCtrlPlus.h"
#include "ListCtrl.h"

// The library's report list: anchoring, full-row selection, a repaint on every
// scroll, left and right clicks reported to the parent window as library
// messages, and column widths kept in the application profile.
class ListCtrlPlus : public ListCtrl, public ControlAnchor {
 public:
  ListCtrlPlus() = default;

  int GetColumnCount() const;
  // The first selected item in index order, or -1.
  int GetSelectedIndex() const;
  // The item and column under the mouse cursor; columns are counted from the
  // left edge of the client area, whatever the horizontal scrolling.
  int GetCellAtCursor(int& item, int& column);
  int AppendItem(const std::string& text);
  // Section `key`, or "ListCtrl_<id>" without one; entries "Col<i>".
  void SaveColumnWidths(const char* key = nullptr);
  void RestoreColumnWidths(const char* key = nullptr);

  HeaderCtrlPlus header;

 protected:
  void PreSubclassWindow() override;
  bool OnReflectedNotify(int code, std::intptr_t* result) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  std::string ColumnSection(const char* key) const;
};
