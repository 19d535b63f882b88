#pragma once

#include <cstdio>
#include <string>

#include "EventSink.h"

// One event row as a UTF-8 line "address<TAB>message", both escaped for the
// terminal: every row stays one line, and no control of a mail reaches it.
void PrintEventRow(std::FILE* stream, const EventRow& row);

// One stored row as a UTF-8 line "YYYY-MM-DD HH:MM:SS<TAB>sender<TAB>text" in
// local time, escaped as event rows are; an own line not sent is marked so,
// and ends with a fourth field "resend ID" that names it for the resend command.
void PrintHistoryLine(std::FILE* stream, const HistoryLine& line);

// A download's progress on a stream: on a terminal one line rewritten in place
// as bytes arrive; elsewhere (a file, a pipe) one line when it starts and one
// when it ends, so that a log holds no carriage returns.
class ProgressLine {
 public:
  ProgressLine(std::FILE* stream, bool terminal, std::string sjisName);
  void Show(const DownloadProgress& progress);
  void End(const DownloadProgress& progress);

 private:
  std::string Text(const DownloadProgress& progress) const;

  std::FILE* stream_;
  bool terminal_;
  std::string name_;
  bool started_ = false;
};
