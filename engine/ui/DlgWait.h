#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "Dialog.h"
#include "WorkerWait.h"

// A small modal dialog that shows a message while a worker runs on a thread
// of its own, and closes by itself once the worker has returned. Closing it
// by hand stops the token the worker looks at; the dialog stays until the
// worker has returned, showing the message boxes the worker asks for.
class DlgWait : public Dialog, public WorkerWait {
 public:
  static constexpr unsigned kTemplateId = 32000;

  explicit DlgWait(QWidget* parent = nullptr);

  // printf style; without a line feed the text is put two lines down.
  void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& Message() const { return message_; }

  // Starts the worker's thread at once; called before the modal run.
  void StartWorker(Worker worker);

  // One use: the message (the default one when empty), the worker, the modal run.
  void Run(const std::string& message, Worker worker) override;

  // Given up, or the worker has returned.
  bool Done() const { return finished_ || worker_.get_stop_token().stop_requested(); }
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
  std::string message_;
  std::atomic<bool> finished_ = false;
  std::jthread worker_;
};
