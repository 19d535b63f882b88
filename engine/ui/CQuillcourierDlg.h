#pragma once

#include <QIcon>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ButtonPlus.h"
#include "ChatEventList.h"
#include "DesktopNotice.h"
#include "DialogPlus.h"
#include "DlgWait.h"
#include "DownloadQueue.h"
#include "EditPlus.h"
#include "Engine.h"
#include "EventSink.h"
#include "ExchangeStack.h"
#include "ListCtrlPlus.h"
#include "StaticPlus.h"
#include "TransferRowText.h"
#include "UnreadLines.h"

class DlgSelectTo;

// The program's main window: the peer and file fields, the event list, the
// chat input and the commands of its buttons and menus, over the engine it
// owns. Ten milliseconds after it opens it makes sure the mail account is
// usable and starts polling; closing it stops the poll thread within a bound.
// Downloads run one after another in the background, listed with the serves
// of this copy in the transfer list.
// What the peer sends while none of the program's windows is active is
// noticed through the desktop.
class CQuillcourierDlg : public DialogPlus, public EventSink {
 public:
  static constexpr unsigned kTemplateId = 102;

  // The exchange is built from `parts`: the program's own unless a test gives others.
  explicit CQuillcourierDlg(DesktopNotice& notice, const ExchangeParts& parts = {},
                            QWidget* parent = nullptr);
  ~CQuillcourierDlg() override;

  std::string GetWndInfoKey() override;

  // Any thread; a row from another thread is handed over without waiting.
  void AddEventRow(const EventRow& row) override;
  // Any thread; shown with its time, sender and state.
  void AddChatLine(const HistoryLine& line) override;
  // Any thread: the transfer list is shown again.
  void ShowQueuedDownloads() override;
  // From the poll thread: a serve began or ended.
  void ShowServing(const ServingNotice& notice) override;
  // Any thread: one row per outage says which server, what failed, that the
  // engine goes on trying and when it tries next; once it gets through, the
  // row says it could not. Neither waits for the window thread.
  void ShowRetry(const RetryNotice& notice) override;
  void ShowFailure(const FailureNotice& notice) override;

  Engine& GetEngine() { return stack_.GetEngine(); }
  DownloadQueue& Downloads() { return stack_.Downloads(); }
  // False when the close handler gave up waiting for the poll thread.
  bool PollThreadEnded() { return GetEngine().PollFinished(); }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  bool OnCommand(int id, int code) override;
  std::intptr_t OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  void OnSize(int cx, int cy) override;
  void OnTimer(unsigned id) override;
  void OnSysCommand(unsigned id) override;
  // A double click on a row of a downloaded file opens it; on an own line that
  // did not go, sends it again.
  bool OnNotify(int id, int code, std::intptr_t* result) override;
  // Files dropped on the window are offered.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Enter outside the chat input does nothing; Cancel and the close box close.
  void OnOK() override {}
  void OnCancel() override;
  void OnClose() override;
  // Escape, easily pressed by mistake, closes only after asking.
  void keyPressEvent(QKeyEvent* event) override;
  // Coming back to the window shows its unread lines as seen.
  void changeEvent(QEvent* event) override;
  // Shift+Enter in the chat input is a line break, wherever the caret is.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CheckSettingsAtStartUp();
  void SetFirstSize();
  // Every way of closing ends here; a draft in the chat input is never lost unasked.
  void CloseMainWindow();
  // True when the chat input is empty or the user agrees to lose what it holds.
  bool MayDropDraft();
  // True when no transfer runs or the user agrees to end the running ones.
  bool MayEndTransfers();
  bool Serving();
  // A download waits or runs, or this copy serves.
  bool TransfersRun();

  // True when the peer address can be sent to; otherwise says what is missing.
  bool CheckPeerChosen();
  void RequestFileList();
  // Queues the chosen file; the queue runs it when those before it have ended.
  void DownloadFile();
  // Cancels the download selected in the transfer list, or the running one.
  void CancelTransfer();
  // Any thread; the list is shown again once on the window thread.
  void RequestTransferRefresh();
  void ShowTransfers();
  // The transfer list's rows: the downloads in the order they were queued, then the serves.
  struct TransferRow {
    std::string peer;
    std::string name;
    std::string state;
    std::uint64_t downloadId = 0;  // none for a serve
  };
  std::vector<TransferRow> TransferRows();
  // Downloads and serves that have ended leave the list.
  void ClearEndedTransfers();
  // Sends the chat input's line to the chosen peer; without one, says so and keeps the draft.
  void SendChat();
  // The stored own line `id` goes again; its row shows what became of it.
  void SendLineAgain(std::int64_t id);
  // The event list shows the stored conversation with `peer`, its latest rows in view.
  void ShowHistoryOf(const std::string& peer);
  // An address typed into the peer field, once the typing is finished: its conversation.
  void ShowTypedPeer();
  // On a start with no peer chosen: the peer of the last chat line, and its conversation.
  void ReturnToLastPeer();
  void SelectPeer();
  void EditAddressBook();
  // Offers the own key to the entries of the address book after the first `known`.
  void OfferKeysToNewPeers(std::size_t known);
  // Runs the address book dialog over the stack's keys, then offers the key to each peer
  // added in it.
  int RunAddressBook(DlgSelectTo& dialog);
  void EditSettings();
  void EditConnection();
  void ShowAbout();
  void OnEditChanged(int id);

  // The files of Up and Down (CQuillcourierDlgFiles.cpp).
  void OpenDownFolder();
  // The file of the selected row of the event or the transfer list, when it
  // tells of a download of this run.
  void OpenDownloadedFile(bool eventList);
  // Copies the files into Up, each with a row; a different file of a name there
  // is replaced only when the user agrees.
  void OfferFiles(const std::vector<std::string>& utf8Paths);
  void PickFilesToOfferAndOffer();
  void ShowOfferedFiles();
  // The file that the event row at `item` told of.
  void NoteFileOfRow(int item, const EventRow& row);
  // The file a finished download's stored row tells of, if it is there.
  static std::optional<std::string> FileOfStoredRow(const HistoryLine& line);
  // The file and the unread mark of a stored row put in the event list at `item`.
  void ShowStoredRowMarks(int item, const HistoryLine& line);
  // The file a complete download landed in, noted when its row first shows it
  // complete (downloads run one at a time, so the latest landing of the name is
  // its own). Window thread.
  std::optional<std::string> LandedFile(const QueuedDownload& download);
  std::map<std::uint64_t, std::string> landedFiles_;

  struct WaitingRow {
    EventRow row;
    bool fromPollThread;
    std::optional<RetryNotice> retry;  // a notice in place of a row
    std::optional<FailureNotice> failure;
    std::optional<HistoryLine> line;  // a chat line, shown as `row` with its columns
  };
  // Shown at once on the window thread, handed over from any other.
  void HandOver(WaitingRow waiting);
  // Appends the rows waiting, in the order they were added.
  void ShowWaitingRows();
  // What the rows' time and sender columns are shown against, now.
  ChatEventList::Context RowContext();
  // A row the poll thread added for the peer while the user looks elsewhere.
  void NoticeIfAway(const EventRow& row);
  // None of the program's windows is active, or this one is minimised.
  bool Away() const;
  // The peers' lines taken while the user was away stand out until the window
  // is in use again, also in a conversation shown again; the title counts them all.
  void MarkAllSeen();
  void ShowUnreadCount();
  UnreadLines unread_;
  QString title_;          // without the count
  std::string shownPeer_;  // whose stored conversation the event list shows

  DesktopNotice& notice_;
  QIcon icon_;
  StaticPlus fileFrame_;
  ButtonPlus peerButton_;
  EditPlus peerEdit_;
  ButtonPlus fileButton_;
  EditPlus fileEdit_;
  ButtonPlus downloadButton_;
  StaticPlus transferFrame_;
  ListCtrlPlus transferList_;
  ButtonPlus cancelTransferButton_;
  ButtonPlus clearEndedButton_;
  StaticPlus chatFrame_;
  ChatEventList eventList_;
  EditPlus chatEdit_;
  ButtonPlus sendButton_;
  ButtonPlus closeButton_;

  std::mutex rowsMutex_;
  std::vector<WaitingRow> waitingRows_;
  bool showRequested_ = false;
  bool lineBreakTyped_ = false;  // the chat input changes by a Shift+Enter
  bool closing_ = false;

  std::mutex transfersMutex_;
  std::vector<ShownServing> servings_;
  bool transferRefreshRequested_ = false;
  std::vector<TransferRow> shownTransfers_;

  // Last, so that it goes first: its threads may still add rows.
  ExchangeStack stack_;
};
