#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChatHistory.h"
#include "EventSink.h"
#include "HistoryLine.h"
#include "ListCtrlPlus.h"
#include "RetryRowText.h"
#include "SettingsFile.h"

class HistorySearchBar;

// The main window's event list: the conversation's chat lines and the event
// rows under the columns 時刻 | 送信者 | 状態 | メッセージ, their texts wrapped,
// one row per server outage, and the peer's lines not yet seen in bold.
// A stored conversation is shown page by page: the latest at first, an older
// page each time the user scrolls to the top. Window thread only.
class ChatEventList : public ListCtrlPlus {
 public:
  // What the time and sender columns are shown against.
  struct Context {
    std::int64_t now = 0;  // ms since 1970 UTC
    std::string ownAddress;
    std::vector<AddressEntry> addressBook;
  };
  // Rows of a conversation taken from the store at once, and hits of a search kept.
  static constexpr std::size_t kPageRows = 200;
  static constexpr std::size_t kSearchHits = 1000;

  ChatEventList();
  ~ChatEventList() override;

  // Called for each stored row put in at `item`, for what the window marks on it.
  using StoredRowShown = std::function<void(int item, const HistoryLine& line)>;

  // Where stored conversations come from, what their rows are shown against,
  // and what the window marks on their rows.
  void SetSources(ChatHistory& history, std::function<Context()> context, StoredRowShown rowShown);
  // Called with the stored own line the user asks to send again.
  void SetSendAgain(std::function<void(std::int64_t id)> sendAgain);

  // The columns, in the order shown, with the widths the user left them at.
  void SetUpColumns();

  // Appends a row of `address` and `message` with the columns of `line`; its
  // index. A line already shown (sent again) is changed in its row instead.
  int AppendLine(const std::string& address, const std::string& message, const HistoryLine& line,
                 const Context& context);
  // Shows the latest stored rows of the conversation with `peer` in place of every row.
  void ShowConversation(const std::string& peer);
  // Puts the page before the oldest row shown above it, the rows in view staying
  // where they are; false when there is none.
  bool ShowOlder();
  // Scrolls the last row into view.
  void ShowNewest();

  // One row per outage says when it began, which server, what failed and when
  // the engine tries next; once it gets through, the row says it could not.
  void ShowRetry(const RetryNotice& notice, const Context& context);
  void ShowFailure(const FailureNotice& notice, const Context& context);

  void MarkUnread(int item);
  void MarkAllSeen();

  // The file the row at `item` told of.
  void SetRowFile(int item, const std::optional<std::string>& path);
  std::optional<std::string> RowFile(int item) const;
  // The stored own line of the row at `item` that can be sent again.
  std::optional<std::int64_t> LineToSendAgain(int item);

  // Opens the search field over the list (Ctrl+F).
  void StartSearch();
  // Selects the next older hit of `words` in the conversation after the one
  // found last (the newest first, then round again), loading older pages back
  // to it; the text of what was found, for the search field.
  std::string FindNext(const std::string& words);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The width a column needs to show `text` on one line.
  int WidthOfText(const std::string& text) const;
  void ShowLineColumns(int item, const HistoryLine& line, const Context& context);
  void SetLineRow(int item, const std::string& message, const HistoryLine& line,
                  const Context& context);
  // The row of the stored line `id`, or -1.
  int RowOfLine(std::int64_t id) const;
  // Rows inserted above move the rows noted by index.
  void ShiftRows(int count);
  // An older page when the list is at its top, or cannot scroll at all.
  void ShowOlderAtTop();
  struct Outage {
    int item = -1;  // its row while the outage lasts
    OutageRow row;
  };
  Outage& OutageOf(RetryNotice::Service service);
  void ShowOutage(Outage& outage, const Context& context);
  void ShowRowBold(int item, bool bold);
  void PlaceSearchBar();

  ChatHistory* history_ = nullptr;
  std::function<Context()> context_;
  StoredRowShown rowShown_;
  std::function<void(std::int64_t)> sendAgain_;
  // The conversation shown, the oldest stored row of it shown, and whether there are older.
  std::string peer_;
  std::int64_t oldestId_ = 0;
  bool olderStored_ = false;
  // Sending and receiving.
  std::array<Outage, 2> outages_;
  std::vector<int> unreadItems_;

  HistorySearchBar* searchBar_ = nullptr;
  std::string searchWords_;
  std::int64_t lastHit_ = 0;  // the stored line found last for searchWords_
};
