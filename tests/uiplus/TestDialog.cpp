/*
 * Runs a test body inside a dialog's modal loop and records the events the dialog receives, for
 * tests to inspect during or after the run. RunWith queues the body and then blocks in DoModal
 * until something ends the dialog, normally the body itself. The overrides pass their events on to
 * DialogPlus, except OnTimer, which only records the tick and calls the test's hook.
 */
#include "TestDialog.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "DataExchange.h"

int TestDialog::RunWith(std::function<void(TestDialog&)> body) {
  body_ = std::move(body);
  bool ran = false;
  // The body runs from the modal loop, once the dialog is on screen.
  QTimer::singleShot(0, this, [this, &ran] {
    ran = true;
    if (body_) body_(*this);
  });
  // A dialog still open after ten seconds is closed with -2 and the test fails, so a body that
  // left without EndDialog does not keep the program waiting. HasWindow() is false once the run is
  // over, and the timer then does nothing.
  QTimer::singleShot(10000, this, [this] {
    if (HasWindow()) {
      ADD_FAILURE() << "the modal run did not end";
      EndDialog(-2);
    }
  });
  int result = DoModal();
  // Without this check a dialog that closed by itself would pass with none of the body's
  // expectations tested.
  EXPECT_TRUE(ran) << "the modal run ended before the test body ran";
  return result;
}

void TestDialog::DoDataExchange(DataExchange& dx) {
  DialogPlus::DoDataExchange(dx);
  if (exchange) exchange(dx);
}

bool TestDialog::OnCommand(int id, int code) {
  heard.push_back({"command", static_cast<unsigned>(id), code});
  return DialogPlus::OnCommand(id, code);
}

bool TestDialog::OnNotify(int id, int code, std::intptr_t* result) {
  heard.push_back({"notify", static_cast<unsigned>(id), code});
  return DialogPlus::OnNotify(id, code, result);
}

std::intptr_t TestDialog::OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  // The fields change meaning here: the number is the message and the code its wparam, while
  // commands and notifications store the control id and the notification code.
  heard.push_back({"message", message, static_cast<std::intptr_t>(wparam)});
  if (onMessage) onMessage(message, wparam, lparam);
  return DialogPlus::OnMessage(message, wparam, lparam);
}

void TestDialog::OnTimer(unsigned id) {
  timerTicks.push_back(id);
  if (onTimer) onTimer(*this, id);
}

void TestDialog::OnSize(int cx, int cy) {
  DialogPlus::OnSize(cx, cy);
  if (onSize) onSize(cx, cy);
}

void TestDialog::OnDestroy() {
  destroyed = true;
  DialogPlus::OnDestroy();
}
