#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Dialog.h"
#include "EventSink.h"
#include "ProgressCtrl.h"
#include "WorkerWait.h"

// A small modal dialog that shows a message while a worker runs on a thread
// of its own, and closes by itself once the worker has returned. Closing it
// by hand sets the done flag the worker looks at; the dialog stays until the
// worker has returned, showing the message boxes the worker asks for.
class DlgWait : public Dialog, public WorkerWait {
 public:
  static constexpr unsigned kTemplateId = 32000;

  explicit DlgWait(QWidget* parent = nullptr);
  ~DlgWait() override;

  // printf style; without a line feed the text is put two lines down.
  void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& Message() const { return message_; }

  // Any thread: how far the download behind the wait has come. From the next
  // refresh on the message keeps its first line and the progress follows it,
  // with the bar under it.
  void ShowProgress(const DownloadProgress& progress);

  // Starts the worker's thread at once; called before the modal run.
  void StartWorker(Worker worker);

  // One use: the message (the default one when empty), the worker, the modal run.
  void Run(const std::string& message, Worker worker) override;

  bool Done() const { return done_; }
  bool Finished() const { return finished_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  void OnTimer(unsigned id) override;
  // Enter changes nothing; Escape and the cancel button give up the wait as
  // the close box does.
  void OnOK() override {}
  void OnCancel() override { OnClose(); }
  void OnClose() override;

 private:
  // The message, followed by the progress once there is one.
  std::string ShownText();
  void ShowProgressBar();

  using Clock = std::chrono::steady_clock;

  std::string message_;
  ProgressCtrl progressBar_;
  std::mutex progressMutex_;
  std::optional<DownloadProgress> progress_;
  Clock::time_point progressStart_;
  std::uint64_t receivedAtStart_ = 0;
  std::atomic<bool> done_ = false;
  std::atomic<bool> finished_ = false;
  std::thread worker_;
};
