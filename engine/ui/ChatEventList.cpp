#include "ChatEventList.h"

#include <QHeaderView>

#include "ChatRowColumns.h"
#include "SjisLiteral.h"

namespace {

// The columns by their logical index, which the rows keep; they are shown in another order.
constexpr int kAddressColumn = 0;
constexpr int kMessageColumn = 1;
constexpr int kTimeColumn = 2;
constexpr int kSenderColumn = 3;
constexpr int kStateColumn = 4;

}  // namespace

void ChatEventList::SetUpColumns() {
  InsertColumn(kAddressColumn, "メールアドレス"_sjis, 150);
  InsertColumn(kMessageColumn, "メッセージ"_sjis, 100);
  InsertColumn(kTimeColumn, "時刻"_sjis, 100);
  InsertColumn(kSenderColumn, "送信者"_sjis, 90);
  InsertColumn(kStateColumn, "状態"_sjis, 60);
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
  const int item = AppendItem(address);
  SetItemText(item, kMessageColumn, message);
  ShowLineColumns(item, line, context);
  return item;
}

void ChatEventList::ShowConversation(const std::vector<HistoryLine>& lines,
                                     const Context& context) {
  setRowCount(0);
  for (Outage& outage : outages_) outage.item = -1;
  unreadItems_.clear();
  for (const HistoryLine& line : lines) {
    AppendLine(line.sender, line.kind == LineKind::Chat ? ChatRowText(line) : line.text, line,
               context);
  }
  if (GetItemCount() > 0) ShowNewest();
}

void ChatEventList::ShowNewest() { EnsureVisible(GetItemCount() - 1); }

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

void ChatEventList::ShowRetry(const RetryNotice& notice) {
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
  ShowOutage(outage);
}

void ChatEventList::ShowFailure(const FailureNotice& notice) {
  Outage& outage = OutageOf(notice.service);
  outage.row.server = notice.server;
  outage.row.failure = notice.failure.text;
  // A failure that no pause mends ends the tries.
  if (!notice.failure.transient) outage.row.nextTry.reset();
  ShowOutage(outage);
}

void ChatEventList::ShowOutage(Outage& outage) {
  if (outage.item < 0) {
    outage.item = AppendItem(outage.row.server);
  } else {
    SetItemText(outage.item, kAddressColumn, outage.row.server);
  }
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
