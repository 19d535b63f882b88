#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "EventSink.h"
#include "HistoryLine.h"
#include "ListCtrlPlus.h"
#include "RetryRowText.h"
#include "SettingsFile.h"

// The main window's event list: the conversation's chat lines and the event
// rows under the columns 時刻 | 送信者 | 状態 | メッセージ, their texts wrapped,
// one row per server outage, and the peer's lines not yet seen in bold.
// Window thread only.
class ChatEventList : public ListCtrlPlus {
 public:
  // What the time and sender columns are shown against.
  struct Context {
    std::int64_t now = 0;  // ms since 1970 UTC
    std::string ownAddress;
    std::vector<AddressEntry> addressBook;
  };

  // The columns, in the order shown, with the widths the user left them at.
  void SetUpColumns();

  // Appends a row of `address` and `message` with the columns of `line`; its index.
  int AppendLine(const std::string& address, const std::string& message, const HistoryLine& line,
                 const Context& context);
  // Shows the stored lines of a conversation in place of every row, the latest in view.
  void ShowConversation(const std::vector<HistoryLine>& lines, const Context& context);
  // Scrolls the last row into view.
  void ShowNewest();

  // One row per outage says which server, what failed and when the engine tries next;
  // once it gets through, the row says it could not.
  void ShowRetry(const RetryNotice& notice);
  void ShowFailure(const FailureNotice& notice);

  void MarkUnread(int item);
  void MarkAllSeen();

 private:
  void ShowLineColumns(int item, const HistoryLine& line, const Context& context);
  struct Outage {
    int item = -1;  // its row while the outage lasts
    OutageRow row;
  };
  Outage& OutageOf(RetryNotice::Service service);
  void ShowOutage(Outage& outage);
  void ShowRowBold(int item, bool bold);

  // Sending and receiving.
  std::array<Outage, 2> outages_;
  std::vector<int> unreadItems_;
};
