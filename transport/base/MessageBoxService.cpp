#include "MessageBoxService.h"

#include <cstdio>
#include <mutex>

#include "CodePage.h"
#include "TerminalText.h"

namespace {

std::mutex presenterMutex;
MessageBoxPresenter presenter;

int PresentOnStandardError(unsigned, const std::string& sjisText) {
  // A box may quote a server's reply or a stranger's mail.
  std::string line = EscapeLinesForTerminal(SjisToUtf8(sjisText));
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return kIdOk;
}

}  // namespace

void SetMessageBoxPresenter(MessageBoxPresenter newPresenter) {
  std::lock_guard lock(presenterMutex);
  presenter = std::move(newPresenter);
}

int PresentMessageBox(unsigned type, const std::string& sjisText) {
  MessageBoxPresenter current;
  {
    std::lock_guard lock(presenterMutex);
    current = presenter;
  }
  // Called outside the lock: a box blocks its thread until it is answered.
  return current ? current(type, sjisText) : PresentOnStandardError(type, sjisText);
}
