#pragma once

#include <QTableWidget>
#include <cstdint>

#include "DialogControl.h"

class QHeaderView;

// Extended list styles.
inline constexpr std::uint32_t kListExtendedGridLines = 0x01;
inline constexpr std::uint32_t kListExtendedFullRowSelect = 0x20;

// The library's list view in report view: rows of items with sub-item texts
// under a column header. Clicks reach the control first, then its dialog as
// the notifications kNotifyClick, kNotifyRightClick and kNotifyDoubleClick.
// Line breaks in a text are shown, the row growing to hold them, and a text
// its cell cuts is shown whole in a tooltip.
class ListCtrl : public QTableWidget, public DialogControl {
 public:
  ListCtrl();

  QWidget* Widget() override { return this; }
  void ApplyTemplate(const ControlTemplate& control, const DialogUnits& units) override;
  std::string GetWindowText() const override;
  void SetWindowText(const std::string& sjisText) override;

  // Columns are left-aligned and at least as wide as their heading; returns
  // the new column's index, or -1.
  int InsertColumn(int column, const std::string& heading, int width);
  int GetColumnWidth(int column) const;
  void SetColumnWidth(int column, int width);
  // The last column takes the width the others leave, whatever the list's width.
  void SetLastColumnFillsWidth(bool fills);
  // Long texts are wrapped within their column, each row as high as its
  // wrapped texts need, also after a column's width changes.
  void SetWrapsText();

  int GetItemCount() const { return rowCount(); }
  // Inserts a row whose first column holds the text; its index, or -1.
  int InsertItem(int item, const std::string& text);
  bool SetItemText(int item, int subItem, const std::string& text);
  std::string GetItemText(int item, int subItem) const;
  bool IsItemSelected(int item) const;
  void SetItemSelected(int item, bool selected);
  // The item the keyboard moves from, without changing the selection.
  void SetFocusedItem(int item);
  // Scrolls the list so that the item is in view.
  void EnsureVisible(int item);

  // Replaces every extended style; returns the previous ones.
  std::uint32_t SetExtendedStyle(std::uint32_t styles);
  std::uint32_t GetExtendedStyle() const { return extendedStyle_; }

  // The row under the point in the list's client (viewport) coordinates, or -1.
  int HitTestItem(QPoint point) const;

  // The column header window.
  QHeaderView* GetHeaderWindow() const;

 protected:
  bool viewportEvent(QEvent* event) override;
  // A wrapping list fits its rows to the columns' new widths.
  void updateGeometries() override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void FitRowHeight(int item);
  // The height the row's texts need wrapped within their columns.
  int WrappedRowHeight(int item);
  bool IsCellCut(const QModelIndex& index) const;

  std::uint32_t extendedStyle_ = 0;
  bool releaseEndsDoubleClick_ = false;
  std::vector<int> fittedWidths_;  // the columns' widths the rows were last fitted to
};
