#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DialogPlus.h"

// A dialog that records what reaches its handlers and runs a test body once
// it is shown; the body ends the run (or the test fails after a bound).
class TestDialog : public DialogPlus {
 public:
  struct Heard {
    std::string what;    // "message", "command", "notify"
    unsigned number;     // message number, command id or control id
    std::intptr_t code;  // wparam for messages, notification code otherwise
  };

  TestDialog(unsigned templateId, QWidget* parent = nullptr) : DialogPlus(templateId, parent) {}

  // Runs the dialog modally; `body` runs after it has been shown.
  int RunWith(std::function<void(TestDialog&)> body);

  std::string wndInfoKey;
  std::function<void(DataExchange&)> exchange;
  std::function<void(unsigned, std::uintptr_t, std::intptr_t)> onMessage;
  std::vector<Heard> heard;
  std::vector<unsigned> timerTicks;
  std::function<void(TestDialog&, unsigned)> onTimer;
  std::function<void(int, int)> onSize;
  bool destroyed = false;

  std::string GetWndInfoKey() override { return wndInfoKey; }
  using Dialog::SetTimer;

 protected:
  void DoDataExchange(DataExchange& dx) override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(int id, int code, std::intptr_t* result) override;
  std::intptr_t OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  void OnTimer(unsigned id) override;
  void OnSize(int cx, int cy) override;
  void OnDestroy() override;

 private:
  std::function<void(TestDialog&)> body_;
};
