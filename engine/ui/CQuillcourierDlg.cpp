/*
 * Runs the main window: it shows chat and event rows and the transfer list, and turns buttons,
 * menu items and keys into calls on the engine and the download queue. What other threads report
 * is first stored under a mutex and then drawn by a call queued to the window thread, one call for
 * a burst of reports. rowsMutex_ guards the waiting rows and transfersMutex_ the servings, each
 * together with its own "requested" flag; the controls are touched on the window thread.
 * OnInitDialog prepares the lists and starts a timer whose handler checks the settings and begins
 * polling. Every way out goes through CloseMainWindow, which asks its questions, stops the poll
 * work and only then destroys the window.
 */
#include "CQuillcourierDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <algorithm>

#include "AboutDlg.h"
#include "AddressBook.h"
#include "ConnectionDlg.h"
#include "DataExchange.h"
#include "DlgSelectTo.h"
#include "FileSelectDlg.h"
#include "FirstInputDlg.h"
#include "IconLoader.h"
#include "IconResource.h"
#include "LibraryMessages.h"
#include "PathUtil.h"
#include "QtMessageBox.h"
#include "QtText.h"
#include "SettingsCheck.h"
#include "SjisLiteral.h"
#include "StartFolder.h"
#include "StringTable.h"
#include "TextUtil.h"
#include "TransferRowText.h"
#include "UIMessageBox.h"

namespace {

// DoDataExchange ties these ids to the control members, and OnCommand, OnEditChanged and OnNotify
// get them back to tell the controls apart.
constexpr int kIdEventList = 1000;
constexpr int kIdChatInput = 1001;
constexpr int kIdSend = 1002;
constexpr int kIdPeerButton = 1003;
constexpr int kIdPeerField = 1004;
constexpr int kIdFileButton = 1005;
constexpr int kIdFileField = 1006;
constexpr int kIdDownload = 1007;
constexpr int kIdFileFrame = 1008;
constexpr int kIdChatFrame = 1009;
constexpr int kIdTransferFrame = 1010;
constexpr int kIdTransferList = 1011;
constexpr int kIdCancelTransfer = 1012;
constexpr int kIdClearEnded = 1013;

// Menu items arrive in OnCommand with the same code as a button click, so these numbers must stay
// apart from the control ids above.
constexpr int kCommandFileList = 230;
constexpr int kCommandExit = 231;
constexpr int kCommandAddressBook = 232;
constexpr int kCommandSettings = 233;
constexpr int kCommandConnection = 234;
constexpr int kCommandAboutItem = 235;
constexpr int kCommandOfferFiles = 236;
constexpr int kCommandOfferedFiles = 237;
constexpr int kCommandOpenDown = 238;
// Compared in OnSysCommand after the low four bits are cleared, so it has to be a multiple of 16.
constexpr unsigned kCommandAbout = 16;
constexpr unsigned kIdAboutText = 101;

// Timer ids are looked at only in OnTimer, so sharing the number 1000 with the event list does no
// harm.
constexpr unsigned kIdStartUpTimer = 1000;
constexpr int kStartUpDelay = 10;
// The rate and the time left of a running download change while no chunk comes.
constexpr unsigned kIdTransferTimer = 1001;
constexpr int kTransferRefreshPeriod = 1000;

constexpr std::uint8_t kTopLeft = ANCHOR_LEFT | ANCHOR_TOP;
constexpr std::uint8_t kTopRight = ANCHOR_RIGHT | ANCHOR_TOP;
constexpr std::uint8_t kBottomCentre = ANCHOR_HCENTER | ANCHOR_BOTTOM;
constexpr std::uint8_t kBottomLeft = ANCHOR_LEFT | ANCHOR_BOTTOM;
constexpr std::uint8_t kBottomRight = ANCHOR_RIGHT | ANCHOR_BOTTOM;

// Returns false in every case, so that a check can warn and fail in one statement.
bool Refuse(const std::string& message) {
  UIWarningBox("%s", message.c_str());
  return false;
}

}  // namespace

CQuillcourierDlg::CQuillcourierDlg(DesktopNotice& notice, const ExchangeParts& parts,
                                   QWidget* parent)
    : DialogPlus(kTemplateId, parent),
      notice_(notice),
      icon_(LoadIconResource(kIdApplicationIcon)),
      stack_(*this, parts) {}

CQuillcourierDlg::~CQuillcourierDlg() = default;

std::string CQuillcourierDlg::GetWndInfoKey() { return "CQuillcourierDlgTest"; }

// The thread is compared here, in the caller's own thread; by the time the row is drawn that
// knowledge would be lost. ShowWaitingRows uses it to decide on notices.
void CQuillcourierDlg::AddEventRow(const EventRow& row) {
  HandOver({row, QThread::currentThread() != thread(), std::nullopt, std::nullopt, std::nullopt});
}

// The whole history line travels beside its row text, because marking a row unread needs the
// line's peer, id and direction.
void CQuillcourierDlg::AddChatLine(const HistoryLine& line) {
  HandOver({{line.sender, ChatRowText(line)},
            QThread::currentThread() != thread(),
            std::nullopt,
            std::nullopt,
            line});
}

// The thread flag stays false here and in ShowFailure: ShowWaitingRows handles both notices before
// it looks at the flag.
void CQuillcourierDlg::ShowRetry(const RetryNotice& notice) {
  HandOver({{}, false, notice, std::nullopt, std::nullopt});
}

void CQuillcourierDlg::ShowFailure(const FailureNotice& notice) {
  HandOver({{}, false, std::nullopt, notice, std::nullopt});
}

// Appends under the lock and lets only the first caller since the last drawing post a call. If the
// poll thread adds three rows before the window thread gets to run, the first posts, the other two
// only append, and a single ShowWaitingRows draws all three in order.
void CQuillcourierDlg::HandOver(WaitingRow waiting) {
  bool post = false;
  bool onWindowThread = QThread::currentThread() == thread();
  {
    // The scope has to end before ShowWaitingRows is called below, since that takes rowsMutex_
    // itself.
    std::lock_guard lock(rowsMutex_);
    waitingRows_.push_back(std::move(waiting));
    post = !showRequested_;
    showRequested_ = true;
  }
  // Drawn at once even when a queued call is still on its way; that call then finds no rows left
  // and changes nothing.
  if (onWindowThread) {
    ShowWaitingRows();
  } else if (post) {
    // Queued: the poll thread never waits for the window thread, which may be
    // inside the close handler's wait.
    QMetaObject::invokeMethod(
        this, [this] { ShowWaitingRows(); }, Qt::QueuedConnection);
  }
}

void CQuillcourierDlg::ShowQueuedDownloads() { RequestTransferRefresh(); }

void CQuillcourierDlg::ShowServing(const ServingNotice& notice) {
  {
    // Released before RequestTransferRefresh, which takes the same mutex.
    std::lock_guard lock(transfersMutex_);
    ShowServingNotice(servings_, notice, stack_.Clock().TickCount());
  }
  RequestTransferRefresh();
}

// May be called from any thread. While the flag is set a drawing is already on its way and will
// include the new state, so further calls return at once.
void CQuillcourierDlg::RequestTransferRefresh() {
  {
    std::lock_guard lock(transfersMutex_);
    if (transferRefreshRequested_) return;
    transferRefreshRequested_ = true;
  }
  // Queued also from the window thread: the queue calls this under none of its locks,
  // but the list is best drawn once for a burst of changes.
  QMetaObject::invokeMethod(
      this, [this] { ShowTransfers(); }, Qt::QueuedConnection);
}

// Downloads come first, then the servings. A serving's row is given no download id, which
// CancelTransfer reads as zero and leaves alone.
std::vector<CQuillcourierDlg::TransferRow> CQuillcourierDlg::TransferRows() {
  std::vector<TransferRow> rows;
  // One tick count for the whole list, so that rates and times in all rows refer to the same
  // moment.
  const std::uint32_t now = stack_.Clock().TickCount();
  for (const QueuedDownload& download : Downloads().Items()) {
    std::string state = TransferStateText(download, now);
    // A name taken in Down leaves the file under a numbered one: the row says which.
    if (std::optional<std::string> landed = LandedFile(download)) {
      const std::string taken = GetFileName(*landed);
      if (taken != download.name) state += "（"_sjis + taken + "）"_sjis;
    }
    rows.push_back({download.peer, download.name, state, download.id});
  }
  // Locked only after the queue has been asked, so that transfersMutex_ is never held during a
  // call into the queue here.
  std::lock_guard lock(transfersMutex_);
  for (const ShownServing& serving : servings_) {
    rows.push_back({serving.notice.requester, serving.notice.name, ServingStateText(serving, now)});
  }
  return rows;
}

void CQuillcourierDlg::ShowTransfers() {
  {
    // The flag is cleared before the rows are collected: a change that comes during the drawing
    // then posts a new call. Cleared afterwards, such a change could go unshown.
    std::lock_guard lock(transfersMutex_);
    transferRefreshRequested_ = false;
  }
  if (!transferList_.HasWindow()) return;
  // Kept in step with the list control, row for row: CancelTransfer uses the selected index to
  // look up the download id here.
  shownTransfers_ = TransferRows();
  // Changed in place, so that a selection stays on its row.
  const int count = static_cast<int>(shownTransfers_.size());
  while (transferList_.GetItemCount() > count) transferList_.removeRow(count);
  // Existing rows are rewritten and missing ones appended. With 3 rows in the control and 5
  // wanted, items 0 to 2 are overwritten and 3 and 4 added; with 5 there and 3 wanted, the loop
  // above has removed row 3 twice.
  for (int item = 0; item < count; ++item) {
    const TransferRow& row = shownTransfers_[static_cast<std::size_t>(item)];
    if (item == transferList_.GetItemCount()) {
      transferList_.AppendItem(row.peer);
    } else {
      transferList_.SetItemText(item, 0, row.peer);
    }
    transferList_.SetItemText(item, 1, row.name);
    transferList_.SetItemText(item, 2, row.state);
  }
}

// Takes the waiting rows out under the lock and draws them without it, so that the poll thread can
// go on adding rows meanwhile.
void CQuillcourierDlg::ShowWaitingRows() {
  std::vector<WaitingRow> rows;
  {
    std::lock_guard lock(rowsMutex_);
    // Before the list exists the rows stay where they are and the flag stays set, so no further
    // calls are posted; OnInitDialog calls this again once the list is ready.
    if (!eventList_.HasWindow()) return;
    rows.swap(waitingRows_);
    showRequested_ = false;
  }
  const int before = eventList_.GetItemCount();
  // Read once for the batch, since it loads the address book; all event rows of a batch therefore
  // carry the same time.
  const ChatEventList::Context context = RowContext();
  for (const auto& [row, fromPollThread, retry, failure, line] : rows) {
    // Retry and failure notices go to the list without AppendLine; they skip the unread count and
    // the desktop notice below.
    if (retry) {
      eventList_.ShowRetry(*retry, context);
      continue;
    }
    if (failure) {
      eventList_.ShowFailure(*failure, context);
      continue;
    }
    HistoryLine shown;
    if (line) {
      shown = *line;
    } else {
      // An event row is shown when it happens.
      shown.time = context.now;
      shown.sender = row.address;
      shown.kind = LineKind::Event;
    }
    const int item = eventList_.AppendLine(row.address, row.message, shown, context);
    // Unread are only the peer's chat lines that came from the poll thread while the user was
    // away. Event rows have no history line and so are never counted, though they may still raise
    // a notice.
    if (fromPollThread && line && !line->outgoing && Away()) {
      eventList_.MarkUnread(item);
      unread_.Add(line->peer, line->id);
      ShowUnreadCount();
    }
    NoteFileOfRow(item, row);
    if (fromPollThread) NoticeIfAway(row);
  }
  // A row changed in place leaves the view where the user put it.
  if (eventList_.GetItemCount() > before) eventList_.ShowNewest();
}

// Also handed to the event list as a callback, so each call reads the settings and the address
// book afresh and picks up later edits.
ChatEventList::Context CQuillcourierDlg::RowContext() {
  return {stack_.History().Now(), GetEngine().Settings().email, LoadAddressBook()};
}

void CQuillcourierDlg::NoticeIfAway(const EventRow& row) {
  // The own lines come from this thread; the poll thread's rows are the peer's
  // chat lines and requests.
  if (closing_ || EqualsIgnoreCase(row.address, GetEngine().Settings().email)) return;
  if (!Away()) return;
  notice_.Notify(*this, ToQString(row.address), ToQString(row.message).replace("\r\n", "\n"));
}

// No active window means that none of the program's windows has the focus; an open dialog of the
// program therefore counts as being here, unless the main window is minimized.
bool CQuillcourierDlg::Away() const {
  return QApplication::activeWindow() == nullptr || isMinimized();
}

void CQuillcourierDlg::MarkAllSeen() {
  if (unread_.Count() == 0) return;
  eventList_.MarkAllSeen();
  unread_.Clear();
  ShowUnreadCount();
}

// The plain title is kept at the first call, before a count has been put in front of it; reading
// windowTitle() each time would pile up the counts. Three unread lines give "(3) " and the title,
// none gives the title alone.
void CQuillcourierDlg::ShowUnreadCount() {
  if (title_.isEmpty()) title_ = windowTitle();
  const std::size_t unread = unread_.Count();
  setWindowTitle(unread == 0 ? title_ : QString("(%1) %2").arg(unread).arg(title_));
}

void CQuillcourierDlg::changeEvent(QEvent* event) {
  DialogPlus::changeEvent(event);
  const bool shownAgain =
      event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange;
  // closing_ keeps the state changes that hiding the window causes from touching the list on the
  // way out.
  if (shownAgain && !closing_ && !Away()) MarkAllSeen();
}

// The order matters: the smallest size is taken first, the anchors once the layout is settled, and
// the waiting rows are shown after the list has its columns and sources.
bool CQuillcourierDlg::OnInitDialog() {
  // Made at the template's size, which is the smallest that keeps the controls
  // apart; a placement stored smaller is held to it as well.
  setMinimumSize(size());
  DialogPlus::OnInitDialog();

  std::string aboutText = LoadStringResource(kIdAboutText);
  if (!aboutText.empty()) {
    QMenu* systemMenu = GetSystemMenu();
    systemMenu->addSeparator();
    // The action's data carries the id that OnSysCommand compares.
    systemMenu->addAction(ToQString(aboutText))->setData(kCommandAbout);
  }
  setWindowIcon(icon_);
  setAcceptDrops(true);

  // The offsets are taken against the laid-out client area under the menu bar.
  if (QLayout* frameLayout = layout()) frameLayout->activate();
  // A move anchor keeps a control's size and ties its place to a corner or edge; a size anchor
  // ties its two opposite corners. The event list, from top left to bottom right, grows both ways,
  // while the chat input, between the two bottom corners, grows only in width.
  for (ButtonPlus* button : {&peerButton_, &fileButton_}) button->SetMoveAnchor(kTopLeft);
  downloadButton_.SetMoveAnchor(kTopRight);
  cancelTransferButton_.SetMoveAnchor(kTopRight);
  clearEndedButton_.SetMoveAnchor(kTopRight);
  transferFrame_.SetSizeAnchor(kTopLeft, kTopRight);
  transferList_.SetSizeAnchor(kTopLeft, kTopRight);
  sendButton_.SetMoveAnchor(kBottomRight);
  closeButton_.SetMoveAnchor(kBottomCentre);
  fileFrame_.SetSizeAnchor(kTopLeft, kTopRight);
  peerEdit_.SetSizeAnchor(kTopLeft, kTopRight);
  fileEdit_.SetSizeAnchor(kTopLeft, kTopRight);
  chatFrame_.SetSizeAnchor(kTopLeft, kBottomRight);
  eventList_.SetSizeAnchor(kTopLeft, kBottomRight);
  chatEdit_.SetSizeAnchor(kBottomLeft, kBottomRight);

  chatEdit_.imeMode = 2;
  chatEdit_.Editor()->installEventFilter(this);
  if (auto* peerEditor = qobject_cast<QLineEdit*>(peerEdit_.Editor())) {
    // Reacts when editing ends, not at each letter, so that no conversation is looked up for a
    // half-typed address. The engine's address itself follows each change through OnEditChanged.
    connect(peerEditor, &QLineEdit::editingFinished, this, [this] { ShowTypedPeer(); });
  }

  eventList_.SetUpColumns();
  // The list calls back for the context and for the marks of rows it loads from the history, since
  // the files and the unread lines are known here.
  eventList_.SetSources(
      stack_.History(), [this] { return RowContext(); },
      [this](int item, const HistoryLine& line) { ShowStoredRowMarks(item, line); });
  eventList_.SetSendAgain([this](std::int64_t id) { SendLineAgain(id); });
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] { eventList_.StartSearch(); });
  // Brings in the rows that were handed over before the list had a window.
  ShowWaitingRows();

  transferList_.InsertColumn(0, "メールアドレス"_sjis, 120);
  transferList_.InsertColumn(1, "ファイル"_sjis, 100);
  transferList_.InsertColumn(2, "状況"_sjis, 180);
  transferList_.SetLastColumnFillsWidth(true);
  ShowTransfers();
  SetTimer(kIdTransferTimer, kTransferRefreshPeriod);

  // The settings check may open a modal dialog, so it runs from a timer instead of inside the
  // initialisation.
  SetTimer(kIdStartUpTimer, kStartUpDelay);
  SetFirstSize();
  return true;
}

// Half as wide again as the current size, at most nine tenths of the screen, and never under the
// minimum. A width of 600 becomes 900; on a screen with 960 available it is cut to 864; with 600
// available the 540 is raised to the minimum of 600.
void CQuillcourierDlg::SetFirstSize() {
  // Wider than the smallest size, so that the chat's messages get the room
  // beside their time, sender and state. A placement stored at closing wins.
  int width = size().width() * 3 / 2;
  if (const QScreen* shownOn = screen()) {
    width = std::min(width, shownOn->availableGeometry().width() * 9 / 10);
  }
  resize(std::max(width, minimumWidth()), height());
}

void CQuillcourierDlg::DoDataExchange(DataExchange& dx) {
  DialogPlus::DoDataExchange(dx);
  DdxControl(dx, kIdFileFrame, fileFrame_);
  DdxControl(dx, kIdPeerButton, peerButton_);
  DdxControl(dx, kIdPeerField, peerEdit_);
  DdxControl(dx, kIdFileButton, fileButton_);
  DdxControl(dx, kIdFileField, fileEdit_);
  DdxControl(dx, kIdDownload, downloadButton_);
  DdxControl(dx, kIdTransferFrame, transferFrame_);
  DdxControl(dx, kIdTransferList, transferList_);
  DdxControl(dx, kIdCancelTransfer, cancelTransferButton_);
  DdxControl(dx, kIdClearEnded, clearEndedButton_);
  DdxControl(dx, kIdChatFrame, chatFrame_);
  DdxControl(dx, kIdEventList, eventList_);
  DdxControl(dx, kIdChatInput, chatEdit_);
  DdxControl(dx, kIdSend, sendButton_);
  DdxControl(dx, kIdCancel, closeButton_);
}

bool CQuillcourierDlg::OnCommand(int id, int code) {
  if (code != kButtonClicked) return DialogPlus::OnCommand(id, code);
  switch (id) {
    case kCommandFileList:
    case kIdFileButton:
      RequestFileList();
      return true;
    case kIdDownload:
      DownloadFile();
      return true;
    case kIdCancelTransfer:
      CancelTransfer();
      return true;
    case kIdClearEnded:
      ClearEndedTransfers();
      return true;
    case kIdSend:
      SendChat();
      return true;
    case kIdPeerButton:
      SelectPeer();
      return true;
    case kCommandAddressBook:
      EditAddressBook();
      return true;
    case kCommandSettings:
      EditSettings();
      return true;
    case kCommandConnection:
      EditConnection();
      return true;
    case kCommandExit:
      CloseMainWindow();
      return true;
    case kCommandAboutItem:
      ShowAbout();
      return true;
    case kCommandOfferFiles:
      PickFilesToOfferAndOffer();
      return true;
    case kCommandOfferedFiles:
      ShowOfferedFiles();
      return true;
    case kCommandOpenDown:
      OpenDownFolder();
      return true;
    default:
      return DialogPlus::OnCommand(id, code);
  }
}

std::intptr_t CQuillcourierDlg::OnMessage(unsigned message, std::uintptr_t wparam,
                                          std::intptr_t lparam) {
  if (message != kMessageEditChanged) return DialogPlus::OnMessage(message, wparam, lparam);
  OnEditChanged(static_cast<int>(wparam));
  return 0;
}

void CQuillcourierDlg::OnEditChanged(int id) {
  if (id == kIdPeerField) {
    // Runs also when the program itself sets the field. Code that puts a name there must therefore
    // set the engine's address afterwards, as SelectPeer and ReturnToLastPeer do.
    GetEngine().SetPeerAddress(peerEdit_.GetControlText());
  } else if (id == kIdChatInput) {
    // Enter at the end of the text ends the line; elsewhere it stays a line break.
    std::string text = chatEdit_.GetControlText();
    // The flag is set while eventFilter inserts a Shift+Enter break, which would otherwise count
    // as the end of the line. SendChat clears the field and so comes back here with an empty text,
    // which the second test stops.
    if (!lineBreakTyped_ && !text.empty() && text.back() == '\n') SendChat();
  }
  // The file field only shows the selected name.
}

bool CQuillcourierDlg::eventFilter(QObject* watched, QEvent* event) {
  // The type first: events of the editor still come while the window's
  // controls are being destroyed, when chatEdit_ must not be asked.
  auto* editor = event->type() == QEvent::KeyPress && watched == chatEdit_.Editor()
                     ? qobject_cast<QPlainTextEdit*>(watched)
                     : nullptr;
  if (editor != nullptr) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && (key->modifiers() & Qt::ShiftModifier) != 0) {
      // Qt's own Shift+Enter inserts a soft break, which reads back as the
      // line end of an Enter and would send the line.
      lineBreakTyped_ = true;
      editor->insertPlainText("\n");
      lineBreakTyped_ = false;
      // Consumes the key; otherwise the editor would add its own break as well.
      return true;
    }
  }
  return DialogPlus::eventFilter(watched, event);
}

void CQuillcourierDlg::OnSize(int cx, int cy) {
  DialogPlus::OnSize(cx, cy);
  for (ButtonPlus* button : {&peerButton_, &fileButton_, &downloadButton_, &cancelTransferButton_,
                             &clearEndedButton_, &sendButton_, &closeButton_}) {
    button->MoveByAnchor(cx, cy);
  }
  for (ControlAnchor* control : std::initializer_list<ControlAnchor*>{
           &peerEdit_, &fileEdit_, &chatEdit_, &eventList_, &fileFrame_, &chatFrame_,
           &transferFrame_, &transferList_}) {
    control->SizeByAnchor(cx, cy);
  }
  if (QWidget* client = ClientArea()) client->update();
}

void CQuillcourierDlg::OnTimer(unsigned id) {
  if (id == kIdTransferTimer) {
    // Without a busy download the timer draws nothing; changes in servings ask for their own
    // refresh through ShowServing.
    if (Downloads().Busy()) ShowTransfers();
    return;
  }
  if (id != kIdStartUpTimer) return DialogPlus::OnTimer(id);
  CheckSettingsAtStartUp();
}

void CQuillcourierDlg::OnSysCommand(unsigned id) {
  // The low four bits of a system command are reserved for the system, so they are masked out:
  // 0x13 becomes 0x10, which is 16 and matches.
  if ((id & ~0xFu) != kCommandAbout) return DialogPlus::OnSysCommand(id);
  ShowAbout();
}

bool CQuillcourierDlg::OnNotify(int id, int code, std::intptr_t* result) {
  if (code != kNotifyDoubleClick || (id != kIdEventList && id != kIdTransferList)) {
    return DialogPlus::OnNotify(id, code, result);
  }
  *result = 0;
  // In the chat, a row whose line can be sent again is sent again; a double click on any other
  // row, or in the transfer list, goes on to opening the file.
  if (id == kIdEventList) {
    if (std::optional<std::int64_t> line =
            eventList_.LineToSendAgain(eventList_.GetSelectedIndex())) {
      SendLineAgain(*line);
      return true;
    }
  }
  OpenDownloadedFile(id == kIdEventList);
  return true;
}

void CQuillcourierDlg::ShowAbout() {
  AboutDlg about(this);
  about.DoModal();
}

void CQuillcourierDlg::OnCancel() { CloseMainWindow(); }

void CQuillcourierDlg::OnClose() { CloseMainWindow(); }

void CQuillcourierDlg::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is ignored, but Escape with Shift, Ctrl or Alt goes to the base class.
  bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (event->key() != Qt::Key_Escape || !plain) return DialogPlus::keyPressEvent(event);
  // A draft and a running transfer have their own questions on the way out.
  if (Trim(chatEdit_.GetControlText()).empty() && !TransfersRun()) {
    const std::string question = "Quillcourierを終了してもよろしいですか？"_sjis;
    if (UIMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, "%s", question.c_str()) != kIdOk) {
      return;
    }
  }
  CloseMainWindow();
}

void CQuillcourierDlg::CheckSettingsAtStartUp() {
  // Stopped first: the dialog below runs its own event loop, in which the timer would fire again
  // and start a second check.
  KillTimer(kIdStartUpTimer);
  MailSettings settings = LoadSettings();
  GetEngine().SetSettings(settings);
  FirstInputDlg dialog(settings.smtp, settings.pop, settings.email, settings.user, settings.pass,
                       this);
  dialog.connection = settings;
  if (!dialog.CheckInput()) {
    // The same dialog reopens with what was just typed.
    for (;;) {
      if (dialog.DoModal() != kIdOk) {
        // Posted and not called directly, so that this function and its dialog are finished before
        // the window is closed. Polling has not been started on this path.
        PostWindowMessage(this, kMessageClose, 0, 0);
        return;
      }
      settings = dialog.Settings();
      // The engine gets each attempt, but the file is written only after the input passes the
      // check.
      GetEngine().SetSettings(settings);
      if (dialog.CheckInput()) break;
    }
    SaveSettings(settings);
  }
  // The last peer and the conversation are restored before polling starts, and polling starts only
  // with settings that passed the check.
  ReturnToLastPeer();
  GetEngine().StartPolling();
}

// A draft of blanks only counts as none. When the user declines, the focus goes back to the input
// so that the draft can be finished.
bool CQuillcourierDlg::MayDropDraft() {
  if (Trim(chatEdit_.GetControlText()).empty()) return true;
  const std::string question =
      "送信していないメッセージがあります。\n終了してもよろしいですか？"_sjis;
  if (UIMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, "%s", question.c_str()) == kIdOk) {
    return true;
  }
  chatEdit_.Editor()->setFocus();
  return false;
}

bool CQuillcourierDlg::Serving() {
  std::lock_guard lock(transfersMutex_);
  return std::ranges::any_of(servings_,
                             [](const ShownServing& serving) { return !serving.notice.ended; });
}

bool CQuillcourierDlg::TransfersRun() { return Downloads().Busy() || Serving(); }

// One question at most: when downloads and servings both run, the one about the downloads is
// asked. An empty text means that nothing runs and nothing has to be asked.
bool CQuillcourierDlg::MayEndTransfers() {
  const bool serving = Serving();
  const std::string question =
      Downloads().Busy() ? "ダウンロード中のファイルがあります。\n"
                           "中止して終了してもよろしいですか？\n受信した分は残ります。"_sjis
      : serving ? "相手がダウンロード中です。\n終了してもよろしいですか？"_sjis
                : std::string();
  if (question.empty()) return true;
  return UIMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, "%s", question.c_str()) == kIdOk;
}

void CQuillcourierDlg::CloseMainWindow() {
  // The questions come before closing_ is set, so a refusal leaves the window fully usable. Once
  // set, the flag turns a second close request into nothing, which matters because messages are
  // still served during the wait below.
  if (closing_ || !MayDropDraft() || !MayEndTransfers()) return;
  closing_ = true;
  eventList_.SaveColumnWidths();
  hide();
  // The poll thread may ask for message boxes while it finishes its round.
  stack_.Stop(
      [](std::uint32_t milliseconds) { SleepServingMessageBoxes(static_cast<int>(milliseconds)); });
  DestroyWindow();
}

bool CQuillcourierDlg::CheckPeerChosen() {
  std::string peer = GetEngine().PeerAddress();
  if (peer.empty()) return Refuse("相手先が選択されていません。"_sjis);
  if (!IsUsableAddress(peer)) return Refuse("相手先のメールアドレスが正しくありません。"_sjis);
  return true;
}

void CQuillcourierDlg::RequestFileList() {
  if (!CheckPeerChosen()) return;
  Engine& engine = GetEngine();
  DlgWait wait(this);
  engine.RequestFileList(wait);
  FileSelectDlg select(this);
  select.fileName = engine.SelectedFileName();
  // Cancelling leaves the earlier selection in place, both in the engine and in the field.
  if (select.ShowFileList(engine.FileList(), engine.FileListDates()) != kIdOk) return;
  engine.SetSelectedFileName(select.fileName);
  fileEdit_.SetControlText(select.fileName);
}

void CQuillcourierDlg::DownloadFile() {
  if (!CheckPeerChosen()) return;
  const std::string peer = GetEngine().PeerAddress();
  const std::string name = GetEngine().SelectedFileName();
  if (name.empty()) {
    Refuse("ダウンロードするファイルが選択されていません。"_sjis);
    return;
  }
  // The same name from the same peer is refused while the queue holds it. Otherwise the download
  // is only queued here; its progress shows up in the transfer list.
  if (Downloads().Holds(peer, name)) {
    Refuse("このファイルはすでにダウンロードの予定に入っています。"_sjis);
    return;
  }
  Downloads().Add(peer, name);
}

// With a row selected, only that download is cancelled, and a serving's row does nothing. Without
// a valid selection every running download is cancelled, while waiting ones stay queued.
void CQuillcourierDlg::CancelTransfer() {
  const int selected = transferList_.GetSelectedIndex();
  if (selected >= 0 && static_cast<std::size_t>(selected) < shownTransfers_.size()) {
    if (std::uint64_t id = shownTransfers_[static_cast<std::size_t>(selected)].downloadId) {
      Downloads().Cancel(id);
    }
    return;
  }
  for (const QueuedDownload& download : Downloads().Items()) {
    if (download.state == QueuedDownload::State::Running) Downloads().Cancel(download.id);
  }
}

void CQuillcourierDlg::ClearEndedTransfers() {
  {
    std::lock_guard lock(transfersMutex_);
    // Done in a scope of its own: the queue's report of a change ends in RequestTransferRefresh,
    // which takes this mutex too.
    std::erase_if(servings_, [](const ShownServing& serving) { return serving.notice.ended; });
  }
  Downloads().ClearEnded();
}

void CQuillcourierDlg::SendChat() {
  std::string text = chatEdit_.GetControlText();
  // Enter in an empty input leaves only a line break behind; it is removed without sending and
  // without asking for a peer.
  if (Trim(text).empty()) {
    chatEdit_.SetControlText("");
    return;
  }
  if (!CheckPeerChosen()) {
    // The line break of the Enter that sent it is not part of the draft.
    if (text.ends_with("\r\n")) chatEdit_.SetControlText(text.substr(0, text.size() - 2));
    if (auto* editor = qobject_cast<QPlainTextEdit*>(chatEdit_.Editor())) {
      editor->moveCursor(QTextCursor::End);
    }
    chatEdit_.Editor()->setFocus();
    return;
  }
  chatEdit_.SetControlText("");
  GetEngine().SendChatLine(text);
}

void CQuillcourierDlg::SendLineAgain(std::int64_t id) { GetEngine().ResendChatLine(id); }

void CQuillcourierDlg::ShowStoredRowMarks(int item, const HistoryLine& line) {
  // A finished download's row opens its file, also one of an earlier run; the
  // lines still unread stand out again.
  eventList_.SetRowFile(item, FileOfStoredRow(line));
  // Rows loaded from the history are new rows, so their unread mark has to be set again from
  // unread_.
  if (unread_.Holds(line.peer, line.id)) eventList_.MarkUnread(item);
}

void CQuillcourierDlg::ShowHistoryOf(const std::string& peer) {
  if (!eventList_.HasWindow()) return;
  shownPeer_ = peer;
  eventList_.ShowConversation(peer);
  // An empty title_ means that no count was ever shown, so there is nothing to bring up to date.
  if (!title_.isEmpty()) ShowUnreadCount();
}

void CQuillcourierDlg::ShowTypedPeer() {
  // The field may show the address book's name of the peer whose conversation is shown.
  const std::string peer = GetEngine().PeerAddress();
  // Leaving the field unchanged, or changed only in upper and lower case, doesn't load the
  // conversation again.
  if (!peer.empty() && !EqualsIgnoreCase(peer, shownPeer_)) ShowHistoryOf(peer);
}

void CQuillcourierDlg::ReturnToLastPeer() {
  // An address that is already set, for instance typed while the settings were being checked, is
  // not replaced.
  if (!GetEngine().PeerAddress().empty()) return;
  const std::optional<std::string> peer = stack_.History().LastPeer();
  if (!peer) return;
  std::string shown = *peer;
  for (const AddressEntry& entry : LoadAddressBook()) {
    // Only the book's address is lowered, so the match relies on LastPeer giving lower case. With
    // several entries for one address the last one's name is shown; with none the address itself
    // is.
    if (LowerAscii(entry.email) == *peer) shown = entry.name;
  }
  // The field shows the name; the change it raises is overridden by the address.
  peerEdit_.SetControlText(shown);
  GetEngine().SetPeerAddress(*peer);
  ShowHistoryOf(*peer);
}

// `known` is the number of entries before the dialog ran; whatever stands from that index on is
// taken as new. With 3 known and 5 now, entries 3 and 4 get an offer; with fewer entries than
// before the loop doesn't run.
void CQuillcourierDlg::OfferKeysToNewPeers(std::size_t known) {
  const std::vector<AddressEntry> entries = LoadAddressBook();
  for (std::size_t i = known; i < entries.size(); ++i) stack_.OfferKey(entries[i].email);
}

// Both uses of the address book go through here, so that keys are offered whatever button closed
// the dialog.
int CQuillcourierDlg::RunAddressBook(DlgSelectTo& dialog) {
  const std::size_t known = LoadAddressBook().size();
  dialog.keyActions = &stack_;
  const int result = dialog.DoModal();
  OfferKeysToNewPeers(known);
  return result;
}

void CQuillcourierDlg::SelectPeer() {
  DlgSelectTo select(this);
  // RunAddressBook comes first in the condition, so peers added in the dialog get their key offer
  // even when no peer is chosen.
  if (RunAddressBook(select) != kIdOk || !CheckAddress(select.name, select.address)) return;
  // The field shows the name; the change it raises is overridden by the address.
  peerEdit_.SetControlText(select.name);
  GetEngine().SetPeerAddress(select.address);
  ShowHistoryOf(select.address);
}

void CQuillcourierDlg::EditAddressBook() {
  DlgSelectTo addressBook(this);
  addressBook.editMode = true;
  RunAddressBook(addressBook);
}

void CQuillcourierDlg::EditSettings() {
  MailSettings current = GetEngine().Settings();
  FirstInputDlg dialog(current.smtp, current.pop, current.email, current.user, current.pass, this);
  dialog.connection = current;
  dialog.loginDelay = GetEngine().LoginDelay();
  // Unlike at start-up, input that fails the check is dropped instead of asked for again, and the
  // old settings stay in force.
  if (dialog.DoModal() != kIdOk || !dialog.CheckInput()) return;
  MailSettings settings = dialog.Settings();
  GetEngine().SetSettings(settings);
  SaveSettings(settings);
}

void CQuillcourierDlg::EditConnection() {
  ConnectionDlg dialog(GetEngine().Settings(), this);
  dialog.loginDelay = GetEngine().LoginDelay();
  if (dialog.DoModal() != kIdOk) return;
  GetEngine().SetSettings(dialog.settings);
  SaveSettings(dialog.settings);
}
