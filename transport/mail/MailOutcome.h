#pragma once

#include <string>

#include "MessageBoxService.h"

// What the user is told of a failed mail dialogue.
struct MailFailure {
  unsigned boxType = kMessageBoxOk;
  std::string text;       // Shift_JIS; empty for a failure that has no text to show
  bool transient = true;  // the same dialogue may succeed after a pause
  bool operator==(const MailFailure&) const = default;
};

// How far a send got.
enum class SendOutcome {
  Accepted,  // the server took the mail
  NotSent,   // it failed before the server took the data: safe to send again
  Unknown,   // the dialogue broke after the data was sent: it may have been taken
};
