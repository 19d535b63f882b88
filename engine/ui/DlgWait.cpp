#include "DlgWait.h"

#include <cstdarg>

#include "DataExchange.h"
#include "DownloadProgressText.h"
#include "EngineTexts.h"
#include "MessageBoxService.h"
#include "SjisLiteral.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"
#include "WindowMessage.h"

namespace {

constexpr int kIdMessage = 32001;
constexpr int kIdProgressBar = 32002;
constexpr int kPermille = 1000;
constexpr unsigned kIdRefreshTimer = 100;
constexpr int kRefreshPeriod = 100;

std::string PutTwoLinesDown(std::string text) {
  if (text.find('\n') == std::string::npos) text.insert(0, "\n\n");
  return text;
}

}  // namespace

DlgWait::DlgWait(QWidget* parent)
    : Dialog(kTemplateId, parent), message_(PutTwoLinesDown("しばらくお待ちください。"_sjis)) {}

DlgWait::~DlgWait() {
  if (worker_.joinable()) worker_.join();
}

void DlgWait::SetMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  message_ = PutTwoLinesDown(FormatString(format, args));
  va_end(args);
}

void DlgWait::ShowProgress(const DownloadProgress& progress) {
  std::lock_guard lock(progressMutex_);
  if (!progress_) {
    progressStart_ = Clock::now();
    // A resumed download starts with the bytes an earlier run kept.
    receivedAtStart_ = progress.received;
  }
  progress_ = progress;
}

std::string DlgWait::ShownText() {
  std::lock_guard lock(progressMutex_);
  if (!progress_) return message_;
  // The lines put in front of a short message would push the progress out of sight.
  std::size_t textStart = message_.find_first_not_of('\n');
  std::string text = textStart == std::string::npos ? std::string() : message_.substr(textStart);
  // Up to now, not to the last chunk: the rate falls and the time left grows
  // while nothing arrives, and a chunk that came at once still shows a rate.
  auto sinceStart =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - progressStart_);
  return text + '\n' + DownloadProgressText(*progress_, sinceStart, receivedAtStart_);
}

void DlgWait::ShowProgressBar() {
  std::optional<DownloadProgress> progress;
  {
    std::lock_guard lock(progressMutex_);
    progress = progress_;
  }
  progressBar_.setVisible(progress.has_value());
  if (!progress) return;
  // Without a listed size the bar only shows that the download goes on.
  std::optional<int> permille = DownloadPermille(*progress);
  progressBar_.SetRange(0, permille ? kPermille : 0);
  progressBar_.SetPos(permille.value_or(0));
}

void DlgWait::StartWorker(Worker worker) {
  worker_ = std::thread([this, worker = std::move(worker)] {
    if (std::optional<std::string> failure = CatchAtThreadBoundary([&] { worker(done_); })) {
      PresentMessageBox(kMessageBoxOk, GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
    done_ = true;
    finished_ = true;
    // A worker that returns before the window exists finds no one here; the
    // timer closes the dialog then.
    PostWindowMessage(this, kMessageClose, 0, 0);
  });
}

void DlgWait::Run(const std::string& message, Worker worker) {
  if (!message.empty()) SetMessage("%s", message.c_str());
  StartWorker(std::move(worker));
  DoModal();
  if (worker_.joinable()) worker_.join();
}

bool DlgWait::OnInitDialog() {
  Dialog::OnInitDialog();
  ShowProgressBar();
  SetTimer(kIdRefreshTimer, kRefreshPeriod);
  return true;
}

void DlgWait::DoDataExchange(DataExchange& dx) {
  Dialog::DoDataExchange(dx);
  DdxControl(dx, kIdProgressBar, progressBar_);
  std::string shown = ShownText();
  DdxText(dx, kIdMessage, shown);
}

void DlgWait::OnTimer(unsigned id) {
  if (id != kIdRefreshTimer) return Dialog::OnTimer(id);
  if (done_) {
    OnClose();
  } else {
    UpdateData(false);
    ShowProgressBar();
  }
}

void DlgWait::OnClose() {
  done_ = true;
  // Until the worker has returned, the modal run goes on: it serves every event,
  // the message boxes the worker asks for on its way out included, and the
  // timer ends the run once the worker has finished. A wait of its own here
  // would be entered again from inside such a box and never let it be answered.
  if (finished_) EndDialog(1);
}
