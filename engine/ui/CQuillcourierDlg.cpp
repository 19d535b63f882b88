#include "CQuillcourierDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QThread>

#include "AboutDlg.h"
#include "AddressBook.h"
#include "CodePage.h"
#include "ConnectionDlg.h"
#include "DataExchange.h"
#include "DlgSelectTo.h"
#include "FileSelectDlg.h"
#include "FirstInputDlg.h"
#include "IconLoader.h"
#include "IconResource.h"
#include "LibraryMessages.h"
#include "QtMessageBox.h"
#include "QtText.h"
#include "SettingsCheck.h"
#include "StartFolder.h"
#include "StringTable.h"
#include "TextUtil.h"
#include "UIMessageBox.h"

namespace {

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

constexpr int kCommandFileList = 230;
constexpr int kCommandExit = 231;
constexpr int kCommandAddressBook = 232;
constexpr int kCommandSettings = 233;
constexpr int kCommandConnection = 234;
constexpr int kCommandAboutItem = 235;
constexpr unsigned kCommandAbout = 16;
constexpr unsigned kIdAboutText = 101;

constexpr unsigned kIdStartUpTimer = 1000;
constexpr int kStartUpDelay = 10;

constexpr std::uint8_t kTopLeft = ANCHOR_LEFT | ANCHOR_TOP;
constexpr std::uint8_t kTopRight = ANCHOR_RIGHT | ANCHOR_TOP;
constexpr std::uint8_t kBottomCentre = ANCHOR_HCENTER | ANCHOR_BOTTOM;
constexpr std::uint8_t kBottomLeft = ANCHOR_LEFT | ANCHOR_BOTTOM;
constexpr std::uint8_t kBottomRight = ANCHOR_RIGHT | ANCHOR_BOTTOM;

bool Refuse(const char* utf8Message) {
  UIWarningBox("%s", Utf8ToSjis(utf8Message).c_str());
  return false;
}

}  // namespace

CQuillcourierDlg::CQuillcourierDlg(MailTransport& transport, EngineClock& clock,
                                   DesktopNotice& notice, QWidget* parent)
    : DialogPlus(kTemplateId, parent),
      notice_(notice),
      icon_(LoadIconResource(kIdApplicationIcon)),
      engine_(StartFolder(), transport, *this, clock) {}

CQuillcourierDlg::~CQuillcourierDlg() = default;

std::string CQuillcourierDlg::GetWndInfoKey() { return "CQuillcourierDlgTest"; }

void CQuillcourierDlg::AddEventRow(const EventRow& row) {
  HandOver({row, QThread::currentThread() != thread(), std::nullopt, std::nullopt});
}

void CQuillcourierDlg::ShowRetry(const RetryNotice& notice) {
  HandOver({{}, false, notice, std::nullopt});
}

void CQuillcourierDlg::ShowFailure(const FailureNotice& notice) {
  HandOver({{}, false, std::nullopt, notice});
}

void CQuillcourierDlg::HandOver(WaitingRow waiting) {
  bool post = false;
  bool onWindowThread = QThread::currentThread() == thread();
  {
    std::lock_guard lock(rowsMutex_);
    waitingRows_.push_back(std::move(waiting));
    post = !showRequested_;
    showRequested_ = true;
  }
  if (onWindowThread) {
    ShowWaitingRows();
  } else if (post) {
    // Queued: the poll thread never waits for the window thread, which may be
    // inside the close handler's wait.
    QMetaObject::invokeMethod(
        this, [this] { ShowWaitingRows(); }, Qt::QueuedConnection);
  }
}

void CQuillcourierDlg::ShowDownloadProgress(const DownloadProgress& progress) {
  std::lock_guard lock(waitMutex_);
  if (downloadWait_ != nullptr) downloadWait_->ShowProgress(progress);
}

void CQuillcourierDlg::ShowWaitingRows() {
  std::vector<WaitingRow> rows;
  {
    std::lock_guard lock(rowsMutex_);
    if (!eventList_.HasWindow()) return;
    rows.swap(waitingRows_);
    showRequested_ = false;
  }
  const int before = eventList_.GetItemCount();
  for (const auto& [row, fromPollThread, retry, failure] : rows) {
    if (retry) {
      ShowRetryRow(*retry);
      continue;
    }
    if (failure) {
      ShowFailureRow(*failure);
      continue;
    }
    int item = eventList_.AppendItem(row.address);
    eventList_.SetItemText(item, 1, row.message);
    if (fromPollThread) NoticeIfAway(row);
  }
  // A row changed in place leaves the view where the user put it.
  if (eventList_.GetItemCount() > before) eventList_.EnsureVisible(eventList_.GetItemCount() - 1);
}

CQuillcourierDlg::Outage& CQuillcourierDlg::OutageOf(RetryNotice::Service service) {
  Outage& outage = outages_[service == RetryNotice::Service::Sending ? 0 : 1];
  outage.row.service = service;
  return outage;
}

void CQuillcourierDlg::ShowRetryRow(const RetryNotice& notice) {
  Outage& outage = OutageOf(notice.service);
  if (notice.reached) {
    if (outage.item >= 0) eventList_.SetItemText(outage.item, 1, RetriesEndedText(notice.service));
    outage = {};
    return;
  }
  outage.row.server = notice.server;
  outage.row.nextTry = QTime::currentTime().addMSecs(static_cast<int>(notice.retryIn));
  ShowOutage(outage);
}

void CQuillcourierDlg::ShowFailureRow(const FailureNotice& notice) {
  Outage& outage = OutageOf(notice.service);
  outage.row.server = notice.server;
  outage.row.failure = notice.failure.text;
  // A failure that no pause mends ends the tries.
  if (!notice.failure.transient) outage.row.nextTry.reset();
  ShowOutage(outage);
}

void CQuillcourierDlg::ShowOutage(Outage& outage) {
  if (outage.item < 0) {
    outage.item = eventList_.AppendItem(outage.row.server);
  } else {
    eventList_.SetItemText(outage.item, 0, outage.row.server);
  }
  eventList_.SetItemText(outage.item, 1, OutageRowText(outage.row));
}

void CQuillcourierDlg::NoticeIfAway(const EventRow& row) {
  // The own lines come from this thread; the poll thread's rows are the peer's
  // chat lines and requests.
  if (closing_ || EqualsIgnoreCase(row.address, engine_.Settings().email)) return;
  if (QApplication::activeWindow() != nullptr && !isMinimized()) return;
  notice_.Notify(*this, ToQString(row.address), ToQString(row.message).replace("\r\n", "\n"));
}

bool CQuillcourierDlg::OnInitDialog() {
  // Made at the template's size, which is the smallest that keeps the controls
  // apart; a placement stored smaller is held to it as well.
  setMinimumSize(size());
  DialogPlus::OnInitDialog();

  std::string aboutText = LoadStringResource(kIdAboutText);
  if (!aboutText.empty()) {
    QMenu* systemMenu = GetSystemMenu();
    systemMenu->addSeparator();
    systemMenu->addAction(ToQString(aboutText))->setData(kCommandAbout);
  }
  setWindowIcon(icon_);

  // The offsets are taken against the laid-out client area under the menu bar.
  if (QLayout* frameLayout = layout()) frameLayout->activate();
  for (ButtonPlus* button : {&peerButton_, &fileButton_}) button->SetMoveAnchor(kTopLeft);
  downloadButton_.SetMoveAnchor(kTopRight);
  sendButton_.SetMoveAnchor(kBottomRight);
  closeButton_.SetMoveAnchor(kBottomCentre);
  fileFrame_.SetSizeAnchor(kTopLeft, kTopRight);
  peerEdit_.SetSizeAnchor(kTopLeft, kTopRight);
  fileEdit_.SetSizeAnchor(kTopLeft, kTopRight);
  chatFrame_.SetSizeAnchor(kTopLeft, kBottomRight);
  eventList_.SetSizeAnchor(kTopLeft, kBottomRight);
  chatEdit_.SetSizeAnchor(kBottomLeft, kBottomRight);

  chatEdit_.imeMode = 2;

  eventList_.InsertColumn(0, Utf8ToSjis("メールアドレス"), 150);
  eventList_.InsertColumn(1, Utf8ToSjis("メッセージ"), 250);
  eventList_.SetLastColumnFillsWidth(true);
  eventList_.RestoreColumnWidths();
  ShowWaitingRows();

  SetTimer(kIdStartUpTimer, kStartUpDelay);
  return true;
}

void CQuillcourierDlg::DoDataExchange(DataExchange& dx) {
  DialogPlus::DoDataExchange(dx);
  DdxControl(dx, kIdFileFrame, fileFrame_);
  DdxControl(dx, kIdPeerButton, peerButton_);
  DdxControl(dx, kIdPeerField, peerEdit_);
  DdxControl(dx, kIdFileButton, fileButton_);
  DdxControl(dx, kIdFileField, fileEdit_);
  DdxControl(dx, kIdDownload, downloadButton_);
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
    engine_.SetPeerAddress(peerEdit_.GetControlText());
  } else if (id == kIdChatInput) {
    // Enter at the end of the text ends the line; elsewhere it stays a line break.
    std::string text = chatEdit_.GetControlText();
    if (!text.empty() && text.back() == '\n') SendChat();
  }
  // The file field only shows the selected name.
}

void CQuillcourierDlg::OnSize(int cx, int cy) {
  DialogPlus::OnSize(cx, cy);
  for (ButtonPlus* button :
       {&peerButton_, &fileButton_, &downloadButton_, &sendButton_, &closeButton_}) {
    button->MoveByAnchor(cx, cy);
  }
  for (ControlAnchor* control : std::initializer_list<ControlAnchor*>{
           &peerEdit_, &fileEdit_, &chatEdit_, &eventList_, &fileFrame_, &chatFrame_}) {
    control->SizeByAnchor(cx, cy);
  }
  if (QWidget* client = ClientArea()) client->update();
}

void CQuillcourierDlg::OnTimer(unsigned id) {
  if (id != kIdStartUpTimer) return DialogPlus::OnTimer(id);
  CheckSettingsAtStartUp();
}

void CQuillcourierDlg::OnSysCommand(unsigned id) {
  if ((id & ~0xFu) != kCommandAbout) return DialogPlus::OnSysCommand(id);
  ShowAbout();
}

void CQuillcourierDlg::ShowAbout() {
  AboutDlg about(this);
  about.DoModal();
}

void CQuillcourierDlg::OnCancel() { CloseMainWindow(); }

void CQuillcourierDlg::OnClose() { CloseMainWindow(); }

void CQuillcourierDlg::keyPressEvent(QKeyEvent* event) {
  bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (event->key() != Qt::Key_Escape || !plain) return DialogPlus::keyPressEvent(event);
  // A draft has its own question on the way out.
  if (Trim(chatEdit_.GetControlText()).empty()) {
    const std::string question = Utf8ToSjis("Quillcourierを終了してもよろしいですか？");
    if (UIMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, "%s", question.c_str()) != kIdOk) {
      return;
    }
  }
  CloseMainWindow();
}

void CQuillcourierDlg::CheckSettingsAtStartUp() {
  KillTimer(kIdStartUpTimer);
  MailSettings settings = LoadSettings();
  engine_.SetSettings(settings);
  FirstInputDlg dialog(settings.smtp, settings.pop, settings.email, settings.user, settings.pass,
                       this);
  dialog.connection = settings;
  if (!dialog.CheckInput()) {
    // The same dialog reopens with what was just typed.
    for (;;) {
      if (dialog.DoModal() != kIdOk) {
        PostWindowMessage(this, kMessageClose, 0, 0);
        return;
      }
      settings = dialog.Settings();
      engine_.SetSettings(settings);
      if (dialog.CheckInput()) break;
    }
    SaveSettings(settings);
  }
  engine_.LoadKnownPeers(AddressBook::At(GetSettingsPath()));
  engine_.StartPolling();
}

bool CQuillcourierDlg::MayDropDraft() {
  if (Trim(chatEdit_.GetControlText()).empty()) return true;
  const std::string question =
      Utf8ToSjis("送信していないメッセージがあります。\n終了してもよろしいですか？");
  if (UIMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, "%s", question.c_str()) == kIdOk) {
    return true;
  }
  chatEdit_.Editor()->setFocus();
  return false;
}

void CQuillcourierDlg::CloseMainWindow() {
  if (closing_ || !MayDropDraft()) return;
  closing_ = true;
  engine_.Stop();
  eventList_.SaveColumnWidths();
  hide();
  // The poll thread may ask for message boxes while it finishes its round.
  for (int pause = 0; pause < Engine::kShutdownPauses && !engine_.PollFinished(); ++pause) {
    SleepServingMessageBoxes(Engine::kPollPeriod);
  }
  if (engine_.PollFinished()) engine_.WaitForPollThread();
  DestroyWindow();
}

bool CQuillcourierDlg::CheckPeerChosen() {
  std::string peer = engine_.PeerAddress();
  if (peer.empty()) return Refuse("相手先が選択されていません。");
  if (!IsUsableAddress(peer)) return Refuse("相手先のメールアドレスが正しくありません。");
  return true;
}

void CQuillcourierDlg::RequestFileList() {
  if (!CheckPeerChosen()) return;
  DlgWait wait(this);
  engine_.RequestFileList(wait);
  FileSelectDlg select(this);
  select.fileName = engine_.SelectedFileName();
  if (select.ShowFileList(engine_.FileList()) != kIdOk) return;
  engine_.SetSelectedFileName(select.fileName);
  fileEdit_.SetControlText(select.fileName);
}

void CQuillcourierDlg::DownloadFile() {
  if (!CheckPeerChosen()) return;
  if (engine_.SelectedFileName().empty()) {
    Refuse("ダウンロードするファイルが選択されていません。");
    return;
  }
  DlgWait wait(this);
  {
    std::lock_guard lock(waitMutex_);
    downloadWait_ = &wait;
  }
  engine_.Download(wait);
  std::lock_guard lock(waitMutex_);
  downloadWait_ = nullptr;
}

void CQuillcourierDlg::SendChat() {
  std::string text = chatEdit_.GetControlText();
  chatEdit_.SetControlText("");
  engine_.SendChatLine(text);
}

void CQuillcourierDlg::OfferKeysToNewPeers(std::size_t known) {
  if (!offerKey) return;
  const std::vector<AddressEntry> entries = LoadAddressBook();
  for (std::size_t i = known; i < entries.size(); ++i) offerKey(entries[i].email);
}

void CQuillcourierDlg::SelectPeer() {
  const std::size_t known = LoadAddressBook().size();
  DlgSelectTo select(this);
  select.offerKey = offerKey;
  int result = select.DoModal();
  // The dialog can add entries.
  OfferKeysToNewPeers(known);
  if (result != kIdOk || !CheckAddress(select.name, select.address)) return;
  // The field shows the name; the change it raises is overridden by the address.
  peerEdit_.SetControlText(select.name);
  engine_.SetPeerAddress(select.address);
}

void CQuillcourierDlg::EditAddressBook() {
  const std::size_t known = LoadAddressBook().size();
  DlgSelectTo addressBook(this);
  addressBook.editMode = true;
  addressBook.offerKey = offerKey;
  addressBook.DoModal();
  OfferKeysToNewPeers(known);
}

void CQuillcourierDlg::EditSettings() {
  MailSettings current = engine_.Settings();
  FirstInputDlg dialog(current.smtp, current.pop, current.email, current.user, current.pass, this);
  dialog.connection = current;
  dialog.loginDelay = engine_.LoginDelay();
  if (dialog.DoModal() != kIdOk || !dialog.CheckInput()) return;
  MailSettings settings = dialog.Settings();
  engine_.SetSettings(settings);
  SaveSettings(settings);
}

void CQuillcourierDlg::EditConnection() {
  ConnectionDlg dialog(engine_.Settings(), this);
  dialog.loginDelay = engine_.LoginDelay();
  if (dialog.DoModal() != kIdOk) return;
  engine_.SetSettings(dialog.settings);
  SaveSettings(dialog.settings);
}
