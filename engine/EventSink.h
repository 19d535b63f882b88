#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "HistoryLine.h"
#include "MailOutcome.h"

// One line of the event list: a mail address and a message, both Shift_JIS.
struct EventRow {
  std::string address;
  std::string message;
  bool operator==(const EventRow&) const = default;
};

// Bytes of the download received so far, against the size the file list gave.
struct DownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;
  // No chunk has come for longer than the peer's pace explains: it is asked again.
  bool peerSilent = false;
};

// The engine's tries to reach a mail server it could not reach.
struct RetryNotice {
  enum class Service { Sending, Receiving };
  Service service = Service::Receiving;
  std::string server;
  bool reached = false;       // got through again: the tries are over
  std::uint32_t retryIn = 0;  // otherwise: milliseconds until the next try
  bool operator==(const RetryNotice&) const = default;
};

// A failure of the engine's own mail work (a poll, a serve, a download and
// their acknowledgements), once per distinct failure and outage.
struct FailureNotice {
  RetryNotice::Service service = RetryNotice::Service::Receiving;
  std::string server;
  MailFailure failure;
  bool operator==(const FailureNotice&) const = default;
};

// A chat line as one row of the event list: an own line the server did not
// take, or may not have taken, is marked so.
std::string ChatRowText(const HistoryLine& line);

// "受信サーバー pop.example.com: " and the failure's text, in Shift_JIS.
std::string ServerFailureText(const FailureNotice& notice);

// This copy serves a file: who asked for which, until the serve has ended.
struct ServingNotice {
  std::string requester;
  std::string name;
  bool ended = false;
  // The bytes the requester has acknowledged, those kept from an earlier run
  // included, of the file's size once it is known.
  std::uint64_t sent = 0;
  std::optional<std::uint64_t> size;
  bool cancelled = false;  // with `ended`: the requester gave the transfer up
  bool operator==(const ServingNotice&) const = default;
};

// Whoever shows what the engine reports. Called from the engine's threads; an
// implementation hands the value over and returns without waiting for the
// thread that shows it. A new report is also handed on by ExchangeStack::Reports.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void AddEventRow(const EventRow& row) = 0;
  // A chat line sent or taken, once it is stored; again when its state
  // changes. By default a row of the sender and ChatRowText.
  virtual void AddChatLine(const HistoryLine& line);
  virtual void ShowDownloadProgress(const DownloadProgress&) {}
  virtual void ShowRetry(const RetryNotice&) {}
  // By default a message box, which on a terminal is one line. A window shows
  // it without holding the engine's thread.
  virtual void ShowFailure(const FailureNotice& notice);
  virtual void ShowServing(const ServingNotice&) {}
  // The queue of downloads changed: one was added, began, came further or ended.
  virtual void ShowQueuedDownloads() {}
};
