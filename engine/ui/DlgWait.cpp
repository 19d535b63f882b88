#include "DlgWait.h"

#include <cstdarg>

#include "DataExchange.h"
#include "EngineTexts.h"
#include "MessageBoxService.h"
#include "SjisLiteral.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"
#include "WindowMessage.h"

namespace {

constexpr int kIdMessage = 32001;
constexpr unsigned kIdDoneCheckTimer = 100;
constexpr int kDoneCheckPeriod = 100;

std::string PutTwoLinesDown(std::string text) {
  if (text.find('\n') == std::string::npos) text.insert(0, "\n\n");
  return text;
}

}  // namespace

DlgWait::DlgWait(QWidget* parent)
    : Dialog(kTemplateId, parent), message_(PutTwoLinesDown("しばらくお待ちください。"_sjis)) {}

void DlgWait::SetMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  message_ = PutTwoLinesDown(FormatString(format, args));
  va_end(args);
}

void DlgWait::StartWorker(Worker worker) {
  worker_ = std::jthread([this, worker = std::move(worker)](std::stop_token cancel) {
    if (std::optional<std::string> failure = CatchAtThreadBoundary([&] { worker(cancel); })) {
      PresentMessageBox(kMessageBoxOk, GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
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
  SetTimer(kIdDoneCheckTimer, kDoneCheckPeriod);
  return true;
}

void DlgWait::DoDataExchange(DataExchange& dx) {
  Dialog::DoDataExchange(dx);
  DdxText(dx, kIdMessage, message_);
}

void DlgWait::OnTimer(unsigned id) {
  if (id != kIdDoneCheckTimer) return Dialog::OnTimer(id);
  if (Done()) OnClose();
}

void DlgWait::OnClose() {
  worker_.request_stop();
  // Until the worker has returned, the modal run goes on: it serves every event,
  // the message boxes the worker asks for on its way out included, and the
  // timer ends the run once the worker has finished. A wait of its own here
  // would be entered again from inside such a box and never let it be answered.
  if (finished_) EndDialog(1);
}
