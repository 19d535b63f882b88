#include "ChatEventList.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "ChatRowColumns.h"
#include "HistorySearchBar.h"
#include "QtText.h"
#include "SjisLiteral.h"
#include "TextUtil.h"

namespace {

// The columns by their logical index, which the rows keep; they are shown in another order.
constexpr int kAddressColumn = 0;
constexpr int kMessageColumn = 1;
constexpr int kTimeColumn = 2;
constexpr int kSenderColumn = 3;
constexpr int kStateColumn = 4;

// Kept in the address cell of a row.
constexpr int kLineIdRole = Qt::UserRole;
constexpr int kFileRole = Qt::UserRole + 1;

}  // namespace

ChatEventList::ChatEventList()
    : searchBar_(new HistorySearchBar(
          this, [this](const std::string& words) { return FindNext(words); })) {
  // Queued: rows are not put above while the scroll bar is still being moved.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { ShowOlderAtTop(); }, Qt::QueuedConnection);
  });
}

ChatEventList::~ChatEventList() = default;

void ChatEventList::SetSources(ChatHistory& history, std::function<Context()> context,
                               StoredRowShown rowShown) {
  history_ = &history;
  context_ = std::move(context);
  rowShown_ = std::move(rowShown);
}

void ChatEventList::SetSendAgain(std::function<void(std::int64_t id)> sendAgain) {
  sendAgain_ = std::move(sendAgain);
}

int ChatEventList::WidthOfText(const std::string& text) const {
  // Bold, as an unread row is; with the margins the item view leaves each side.
  QFont bold = font();
  bold.setBold(true);
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  return QFontMetrics(bold).horizontalAdvance(ToQString(text)) + 2 * margin + 2;
}

void ChatEventList::SetUpColumns() {
  // A date and every state fit on one line; a sender's name of five Japanese
  // characters too; the message takes the rest.
  int stateWidth = 0;
  for (LineState state : {LineState::Sending, LineState::Sent, LineState::Failed,
                          LineState::Unknown, LineState::Received, LineState::Dropped}) {
    HistoryLine line;
    line.state = state;
    stateWidth = std::max(stateWidth, WidthOfText(LineStateText(line)));
  }
  InsertColumn(kAddressColumn, "メールアドレス"_sjis, 150);
  InsertColumn(kMessageColumn, "メッセージ"_sjis, 100);
  InsertColumn(kTimeColumn, "時刻"_sjis, WidthOfText("2026-12-24 18:04"));
  InsertColumn(kSenderColumn, "送信者"_sjis, WidthOfText("あいうえお"_sjis));
  InsertColumn(kStateColumn, "状態"_sjis, stateWidth);
  // Shown before the message, which fills the rest of the width. The address
  // keeps its column for the rows' meaning but the sender's column shows it
  // where the address book has no name.
  QHeaderView* shownOrder = horizontalHeader();
  int place = 0;
  for (int column : {kTimeColumn, kSenderColumn, kStateColumn, kMessageColumn}) {
    shownOrder->moveSection(shownOrder->visualIndex(column), place++);
  }
  SetLastColumnFillsWidth(true);
  SetWrapsText();
  RestoreColumnWidths();
  setColumnHidden(kAddressColumn, true);
}

int ChatEventList::AppendLine(const std::string& address, const std::string& message,
                              const HistoryLine& line, const Context& context) {
  int item = line.id != 0 ? RowOfLine(line.id) : -1;
  if (item < 0) {
    item = AppendItem(address);
    if (line.id != 0) this->item(item, kAddressColumn)->setData(kLineIdRole, qint64{line.id});
  }
  SetLineRow(item, message, line, context);
  return item;
}

void ChatEventList::SetLineRow(int item, const std::string& message, const HistoryLine& line,
                               const Context& context) {
  SetItemText(item, kMessageColumn, message);
  ShowLineColumns(item, line, context);
}

void ChatEventList::ShowConversation(const std::string& peer) {
  setRowCount(0);
  for (Outage& outage : outages_) outage.item = -1;
  unreadItems_.clear();
  searchWords_.clear();
  lastHit_ = 0;
  peer_ = peer;
  oldestId_ = 0;
  olderStored_ = true;
  ShowOlder();
  if (GetItemCount() > 0) ShowNewest();
}

bool ChatEventList::ShowOlder() {
  if (history_ == nullptr || peer_.empty() || !olderStored_) return false;
  const std::vector<HistoryLine> lines =
      history_->Latest(peer_, kPageRows, oldestId_ != 0 ? std::optional(oldestId_) : std::nullopt);
  olderStored_ = lines.size() == kPageRows;
  if (lines.empty()) return false;
  oldestId_ = lines.front().id;
  QScrollBar* bar = verticalScrollBar();
  const int value = bar->value();
  const Context context = context_();
  const int count = static_cast<int>(lines.size());
  ShiftRows(count);
  int added = 0;
  for (const HistoryLine& line : lines) {
    const int item = InsertItem(added++, line.sender);
    this->item(item, kAddressColumn)->setData(kLineIdRole, qint64{line.id});
    SetLineRow(item, line.kind == LineKind::Chat ? ChatRowText(line) : line.text, line, context);
    if (rowShown_) rowShown_(item, line);
  }
  // The rows in view stay where they were: the bar moves down by what came above.
  updateGeometries();
  int moved = count;
  if (verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
    moved = 0;
    for (int item = 0; item < count; ++item) moved += rowHeight(item);
  }
  bar->setValue(value + moved);
  return true;
}

void ChatEventList::ShowOlderAtTop() {
  const QScrollBar* bar = verticalScrollBar();
  if (bar->value() == bar->minimum()) ShowOlder();
}

void ChatEventList::ShiftRows(int count) {
  for (Outage& outage : outages_) {
    if (outage.item >= 0) outage.item += count;
  }
  for (int& item : unreadItems_) item += count;
}

void ChatEventList::ShowNewest() { EnsureVisible(GetItemCount() - 1); }

int ChatEventList::RowOfLine(std::int64_t id) const {
  for (int item = GetItemCount() - 1; item >= 0; --item) {
    const QTableWidgetItem* cell = this->item(item, kAddressColumn);
    if (cell != nullptr && cell->data(kLineIdRole).toLongLong() == id) return item;
  }
  return -1;
}

void ChatEventList::ShowLineColumns(int item, const HistoryLine& line, const Context& context) {
  SetItemText(item, kTimeColumn, LineTimeText(line.time, context.now));
  SetItemText(item, kSenderColumn,
              SenderText(line.sender, context.ownAddress, context.addressBook));
  SetItemText(item, kStateColumn, LineStateText(line));
}

ChatEventList::Outage& ChatEventList::OutageOf(RetryNotice::Service service) {
  Outage& outage = outages_[service == RetryNotice::Service::Sending ? 0 : 1];
  outage.row.service = service;
  return outage;
}

void ChatEventList::ShowRetry(const RetryNotice& notice, const Context& context) {
  Outage& outage = OutageOf(notice.service);
  if (notice.reached) {
    if (outage.item >= 0) {
      SetItemText(outage.item, kMessageColumn, RetriesEndedText(notice.service));
    }
    outage = {};
    return;
  }
  outage.row.server = notice.server;
  outage.row.nextTry = QTime::currentTime().addMSecs(static_cast<int>(notice.retryIn));
  ShowOutage(outage, context);
}

void ChatEventList::ShowFailure(const FailureNotice& notice, const Context& context) {
  Outage& outage = OutageOf(notice.service);
  outage.row.server = notice.server;
  outage.row.failure = notice.failure.text;
  // A failure that no pause mends ends the tries.
  if (!notice.failure.transient) outage.row.nextTry.reset();
  ShowOutage(outage, context);
}

void ChatEventList::ShowOutage(Outage& outage, const Context& context) {
  if (outage.item < 0) {
    outage.item = AppendItem(outage.row.server);
    SetItemText(outage.item, kTimeColumn, LineTimeText(context.now, context.now));
  } else {
    SetItemText(outage.item, kAddressColumn, outage.row.server);
  }
  SetItemText(outage.item, kSenderColumn, outage.row.server);
  SetItemText(outage.item, kMessageColumn, OutageRowText(outage.row));
}

void ChatEventList::ShowRowBold(int item, bool bold) {
  for (int column = 0; column < columnCount(); ++column) {
    if (QTableWidgetItem* cell = this->item(item, column)) {
      QFont font = cell->font();
      font.setBold(bold);
      cell->setFont(font);
    }
  }
}

void ChatEventList::MarkUnread(int item) {
  ShowRowBold(item, true);
  unreadItems_.push_back(item);
}

void ChatEventList::MarkAllSeen() {
  for (int item : unreadItems_) ShowRowBold(item, false);
  unreadItems_.clear();
}

void ChatEventList::SetRowFile(int item, const std::optional<std::string>& path) {
  if (QTableWidgetItem* cell = this->item(item, kAddressColumn)) {
    cell->setData(kFileRole, path ? QVariant(QString::fromStdString(*path)) : QVariant());
  }
}

std::optional<std::string> ChatEventList::RowFile(int item) const {
  const QTableWidgetItem* cell = this->item(item, kAddressColumn);
  if (cell == nullptr || !cell->data(kFileRole).isValid()) return std::nullopt;
  return cell->data(kFileRole).toString().toStdString();
}

std::optional<std::int64_t> ChatEventList::LineToSendAgain(int item) {
  const QTableWidgetItem* cell = this->item(item, kAddressColumn);
  if (cell == nullptr || history_ == nullptr) return std::nullopt;
  const std::int64_t id = cell->data(kLineIdRole).toLongLong();
  if (id == 0) return std::nullopt;
  const std::optional<HistoryLine> line = history_->Find(id);
  if (!line || !CanBeSentAgain(*line)) return std::nullopt;
  return id;
}

void ChatEventList::contextMenuEvent(QContextMenuEvent* event) {
  // From the mouse through the rows' viewport; from the keyboard, for the current row.
  const int item =
      event->reason() == QContextMenuEvent::Keyboard ? currentRow() : rowAt(event->pos().y());
  const std::optional<std::int64_t> id = LineToSendAgain(item);
  if (!id || !sendAgain_) return;
  QMenu menu(this);
  bool chosen = false;
  connect(menu.addAction(ToQString("再送信"_sjis)), &QAction::triggered,
          [&chosen] { chosen = true; });
  menu.exec(event->globalPos());
  // Sent once the menu is gone, since it may take a while.
  if (chosen) sendAgain_(*id);
}

void ChatEventList::StartSearch() {
  PlaceSearchBar();
  searchBar_->Open();
}

std::string ChatEventList::FindNext(const std::string& words) {
  // Asked again each time, so that lines come since are found too; oldest first.
  const std::vector<HistoryLine> hits = history_ != nullptr && !peer_.empty()
                                            ? history_->Search(peer_, words, kSearchHits)
                                            : std::vector<HistoryLine>{};
  // The hits older than the one found last for these words come next, then from the newest.
  std::size_t next = hits.size();
  if (words == searchWords_ && lastHit_ != 0) {
    next = static_cast<std::size_t>(
        std::ranges::count_if(hits, [this](const HistoryLine& hit) { return hit.id < lastHit_; }));
    if (next == 0) next = hits.size();
  }
  searchWords_ = words;
  lastHit_ = 0;
  // A hit shown live without its id, as an event row is, is passed over.
  for (std::size_t tried = 0; tried < hits.size(); ++tried) {
    const std::size_t index = (next + 2 * hits.size() - 1 - tried) % hits.size();
    const std::int64_t id = hits[index].id;
    int item = RowOfLine(id);
    while (item < 0 && id < oldestId_ && ShowOlder()) item = RowOfLine(id);
    if (item < 0) continue;
    lastHit_ = id;
    clearSelection();
    SetItemSelected(item, true);
    SetFocusedItem(item);
    // In the middle, clear of the search field over the top rows.
    EnsureVisible(item);
    scrollTo(model()->index(item, std::max(columnAt(0), 0)), QAbstractItemView::PositionAtCenter);
    return GetString("%d/%d件"_sjis.c_str(), static_cast<int>(hits.size() - index),
                     static_cast<int>(hits.size()));
  }
  return "見つかりません。"_sjis;
}

void ChatEventList::resizeEvent(QResizeEvent* event) {
  ListCtrlPlus::resizeEvent(event);
  PlaceSearchBar();
}

void ChatEventList::PlaceSearchBar() {
  // Over the top right of the rows, below the headings, clear of the scroll bar.
  const QSize wanted = searchBar_->sizeHint();
  const QRect rows = viewport()->geometry();
  const int width = std::min(std::max(wanted.width(), 240), rows.width());
  searchBar_->setGeometry(rows.right() + 1 - width, rows.top(), width, wanted.height());
}
