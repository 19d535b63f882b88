/*
 * Runs a Qt table as a report list. Texts come in as Shift_JIS and are stored with their line ends
 * unchanged; only what is shown or measured gets plain line feeds. Each text put into a cell
 * passes through FitRowHeight, which counts lines or, once wrapping is on, asks the delegate;
 * updateGeometries repeats this for all rows when column widths change. Mouse events go to Qt
 * first and then to the owner as notifications. Columns must be inserted before items, since a row
 * without a column is refused.
 */
#include "ListCtrl.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "QtText.h"

namespace {

// Texts keep their CR LF line ends; they are shown with a plain line feed.
QString ShownText(QString text) { return text.replace("\r\n", "\n").replace('\r', '\n'); }

// Converts the line ends only on the way to the screen, so GetItemText still returns them as they
// were stored.
class LineBreakDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    return QStyledItemDelegate::displayText(ShownText(value.toString()), locale);
  }
};

}  // namespace

ListCtrl::ListCtrl() {
  verticalHeader()->hide();
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setStretchLastSection(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setWordWrap(false);
  setShowGrid(false);
  // The view does not own its delegate; the parent passed here is what frees it.
  setItemDelegate(new LineBreakDelegate(this));
  // Tab goes on to the next control, as from every other control of a dialog.
  setTabKeyNavigation(false);
}

void ListCtrl::ApplyTemplate(const ControlTemplate& control, const DialogUnits&) {
  // clear() removes the cells and headings but keeps the table's dimensions, so both counts are
  // reset separately.
  clear();
  setRowCount(0);
  setColumnCount(0);
  extendedStyle_ = 0;
  setShowGrid(false);
  setSelectionMode((control.style & kListSingleSelection) != 0
                       ? QAbstractItemView::SingleSelection
                       : QAbstractItemView::ExtendedSelection);
  setFrameShape((control.style & kControlBorder) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
  setFocusPolicy((control.style & kControlTabStop) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The height of a one-line row, taken from the font in use at this call: a font height of 15
  // gives 19. FitRowHeight builds on this value.
  verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
}

std::string ListCtrl::GetWindowText() const { return ToSjis(windowTitle()); }

void ListCtrl::SetWindowText(const std::string& sjisText) { setWindowTitle(ToQString(sjisText)); }

int ListCtrl::InsertColumn(int column, const std::string& heading, int width) {
  if (column < 0) return -1;
  // An index past the end appends the column, and the clamped index is what the caller gets back.
  column = std::min(column, columnCount());
  insertColumn(column);
  auto* header = new QTableWidgetItem(ToQString(heading));
  header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The heading must be in place before the width is set, because the size hint below measures it.
  setHorizontalHeaderItem(column, header);
  // Never narrower than its heading, so that the heading is not cut.
  setColumnWidth(column, std::max(width, horizontalHeader()->sectionSizeHint(column)));
  return column;
}

int ListCtrl::GetColumnWidth(int column) const { return columnWidth(column); }

void ListCtrl::SetColumnWidth(int column, int width) { setColumnWidth(column, width); }

int ListCtrl::InsertItem(int item, const std::string& text) {
  if (item < 0 || columnCount() == 0) return -1;
  item = std::min(item, rowCount());
  insertRow(item);
  // Only the first cell gets an item; the others stay null until SetItemText fills them.
  setItem(item, 0, new QTableWidgetItem(ToQString(text)));
  FitRowHeight(item);
  return item;
}

bool ListCtrl::SetItemText(int item, int subItem, const std::string& text) {
  if (item < 0 || item >= rowCount() || subItem < 0 || subItem >= columnCount()) return false;
  QTableWidgetItem* cell = this->item(item, subItem);
  // The first text for this cell creates its item, which the table then owns.
  if (cell == nullptr) {
    setItem(item, subItem, new QTableWidgetItem(ToQString(text)));
  } else {
    cell->setText(ToQString(text));
  }
  FitRowHeight(item);
  return true;
}

// A row is one line high, and as many lines as its tallest text needs.
void ListCtrl::FitRowHeight(int item) {
  int lines = 1;
  for (int column = 0; column < columnCount(); ++column) {
    if (QTableWidgetItem* cell = this->item(item, column)) {
      // Counted after conversion, so a CR LF is one break. Three lines, with a default height of
      // 19 and a line spacing of 16, make 19 + 2 * 16 = 51.
      lines = std::max<int>(lines, ShownText(cell->text()).count('\n') + 1);
    }
  }
  int height = wordWrap() ? WrappedRowHeight(item)
                          : verticalHeader()->defaultSectionSize() +
                                (lines - 1) * fontMetrics().lineSpacing();
  if (rowHeight(item) != height) setRowHeight(item, height);
}

int ListCtrl::WrappedRowHeight(int item) {
  // Starting from the default keeps a row with short or missing texts at least one line high.
  int height = verticalHeader()->defaultSectionSize();
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  for (int column = 0; column < columnCount(); ++column) {
    // A hidden column must not make the row higher, as its text is not shown.
    if (isColumnHidden(column) || this->item(item, column) == nullptr) continue;
    const QModelIndex index = model()->index(item, column);
    // The delegate wraps within the width of this rectangle; its height does not limit the hint.
    option.rect = QRect(0, 0, columnWidth(column), height);
    height = std::max(height, itemDelegateForIndex(index)->sizeHint(option, index).height());
  }
  return height;
}

// Rows already present are refitted by the next updateGeometries: fittedWidths_ is filled only
// while wrapping is on, so the first pass with columns finds a difference.
void ListCtrl::SetWrapsText() { setWordWrap(true); }

void ListCtrl::updateGeometries() {
  QTableWidget::updateGeometries();
  if (!wordWrap()) return;
  // Columns change their widths also by the last one filling the list.
  std::vector<int> widths;
  for (int column = 0; column < columnCount(); ++column) widths.push_back(columnWidth(column));
  if (widths == fittedWidths_) return;
  // Recorded before the rows are fitted: if setting a row height leads Qt back here with the same
  // widths, the nested call stops at the comparison instead of starting over.
  fittedWidths_ = widths;
  for (int item = 0; item < rowCount(); ++item) FitRowHeight(item);
}

bool ListCtrl::IsCellCut(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  QSize needed = itemDelegateForIndex(index)->sizeHint(option, index);
  // Only the part inside the viewport counts. A text needing 120 pixels in a cell 150 wide counts
  // as cut when scrolling leaves 100 of them in view.
  QRect shown = option.rect & viewport()->rect();
  return needed.width() > shown.width() || needed.height() > shown.height();
}

bool ListCtrl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTableWidget::viewportEvent(event);
  // A text its cell cuts is shown whole in a tooltip.
  auto* help = static_cast<QHelpEvent*>(event);
  QModelIndex index = indexAt(help->pos());
  QString text = index.isValid() ? index.data().toString() : QString();
  if (!text.isEmpty() && IsCellCut(index)) {
    // The cell's rectangle makes Qt hide the tooltip once the mouse leaves that cell.
    QToolTip::showText(help->globalPos(), ShownText(text), viewport(), visualRect(index));
  } else {
    QToolTip::hideText();
  }
  return true;
}

std::string ListCtrl::GetItemText(int item, int subItem) const {
  QTableWidgetItem* cell = this->item(item, subItem);
  return cell != nullptr ? ToSjis(cell->text()) : std::string();
}

bool ListCtrl::IsItemSelected(int item) const {
  return item >= 0 && item < rowCount() && selectionModel()->isRowSelected(item, QModelIndex());
}

void ListCtrl::SetItemSelected(int item, bool selected) {
  if (item < 0 || item >= rowCount()) return;
  // The Rows flag extends the change from the first cell to the whole row; other rows keep their
  // state.
  selectionModel()->select(model()->index(item, 0), (selected ? QItemSelectionModel::Select
                                                              : QItemSelectionModel::Deselect) |
                                                        QItemSelectionModel::Rows);
}

void ListCtrl::SetFocusedItem(int item) {
  if (item < 0 || item >= rowCount()) return;
  // NoUpdate moves the current item alone; a plain setCurrentIndex would also change the
  // selection.
  selectionModel()->setCurrentIndex(model()->index(item, 0), QItemSelectionModel::NoUpdate);
}

void ListCtrl::EnsureVisible(int item) {
  if (item < 0 || item >= rowCount()) return;
  // Rows just added are not yet in the scroll range, which Qt updates later.
  updateGeometries();
  // Through the column in view at the left edge: a hidden one is never scrolled to.
  scrollTo(model()->index(item, std::max(columnAt(0), 0)));
}

void ListCtrl::SetLastColumnFillsWidth(bool fills) {
  horizontalHeader()->setStretchLastSection(fills);
}

std::uint32_t ListCtrl::SetExtendedStyle(std::uint32_t styles) {
  std::uint32_t previous = extendedStyle_;
  extendedStyle_ = styles;
  // Of the extended styles only the grid lines act here. The full-row style is merely stored,
  // since the constructor already selects whole rows.
  setShowGrid((styles & kListExtendedGridLines) != 0);
  return previous;
}

int ListCtrl::HitTestItem(QPoint point) const {
  QModelIndex index = indexAt(point);
  return index.isValid() ? index.row() : -1;
}

QHeaderView* ListCtrl::GetHeaderWindow() const { return horizontalHeader(); }

void ListCtrl::mouseReleaseEvent(QMouseEvent* event) {
  QTableWidget::mouseReleaseEvent(event);
  // Qt delivers a double click as press, release, double click, release. The last release is
  // swallowed here, so the owner gets one click and one double click, not a second click.
  if (releaseEndsDoubleClick_) {
    releaseEndsDoubleClick_ = false;
    return;
  }
  if (event->button() == Qt::LeftButton) SendNotifyToOwner(kNotifyClick);
  if (event->button() == Qt::RightButton) SendNotifyToOwner(kNotifyRightClick);
}

void ListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableWidget::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // Set before the owner is notified, so that a release arriving while its handler still runs is
  // swallowed as well.
  releaseEndsDoubleClick_ = true;
  SendNotifyToOwner(kNotifyDoubleClick);
}
