/*
 * Formats client data for a stream as UTF-8 text. Fields are converted from Shift_JIS and escaped
 * before the tabs and newlines between them are added, so those separators are not escaped
 * themselves. Each call that writes also flushes, which lets a reader on a pipe see the row at
 * once.
 */
#include "CliOutput.h"

#include <ctime>

#include "CodePage.h"
#include "TerminalText.h"

void PrintEventRow(std::FILE* stream, const EventRow& row) {
  std::string line = EscapeForTerminal(SjisToUtf8(row.address)) + '\t' +
                     EscapeForTerminal(SjisToUtf8(row.message)) + '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void PrintHistoryLine(std::FILE* stream, const HistoryLine& line) {
  // Stored times are in milliseconds: 1700000000999 becomes second 1700000000. If localtime_r
  // cannot convert the value, the column keeps its "?".
  const std::time_t seconds = static_cast<std::time_t>(line.time / 1000);
  std::tm local{};
  char time[32] = "?";
  if (localtime_r(&seconds, &local)) std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
  std::string text = std::string(time) + '\t' + EscapeForTerminal(SjisToUtf8(line.sender)) + '\t' +
                     EscapeForTerminal(SjisToUtf8(ChatRowText(line)));
  if (CanBeSentAgain(line)) text += "\tresend " + std::to_string(line.id);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

ProgressLine::ProgressLine(std::FILE* stream, bool terminal, std::string sjisName)
    : stream_(stream), terminal_(terminal), name_(EscapeForTerminal(SjisToUtf8(sjisName))) {}

// With 512 received and 2048 expected this gives "name: 512 of 2048 bytes"; with no expected size,
// "name: 512 bytes".
std::string ProgressLine::Text(const DownloadProgress& progress) const {
  std::string text = name_ + ": " + std::to_string(progress.received);
  if (progress.expected) text += " of " + std::to_string(*progress.expected);
  return text + " bytes";
}

void ProgressLine::Show(const DownloadProgress& progress) {
  // The carriage return moves to the start of the line without erasing it, so the growing count is
  // what covers the old text.
  if (terminal_) {
    std::fprintf(stream_, "\r%s", Text(progress).c_str());
  } else if (!started_) {
    std::fprintf(stream_, "%s\n", Text(progress).c_str());
  }
  started_ = true;
  std::fflush(stream_);
}

void ProgressLine::End(const DownloadProgress& progress) {
  // Written whether or not Show ran before; on a terminal it replaces the progress line and then
  // closes it with a newline.
  std::fprintf(stream_, terminal_ ? "\r%s\n" : "%s\n", Text(progress).c_str());
  std::fflush(stream_);
}
