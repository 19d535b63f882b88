#pragma once

#include <QTime>
#include <optional>
#include <string>

#include "EventSink.h"

// What the event list's row of one server's outage shows.
struct OutageRow {
  RetryNotice::Service service = RetryNotice::Service::Receiving;
  std::string server;
  std::string failure;           // the last failure's text, Shift_JIS; may be empty
  std::optional<QTime> nextTry;  // while the engine goes on trying
};

// The row's text, in Shift_JIS: which server, what failed (on one line) and,
// while the engine goes on trying, when it tries next.
std::string OutageRowText(const OutageRow& row);
// Once it got through again: that it could not reach the server for a while.
std::string RetriesEndedText(RetryNotice::Service service);
