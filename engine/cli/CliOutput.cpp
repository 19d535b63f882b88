#include "CliOutput.h"

#include "CodePage.h"
#include "TerminalText.h"

void PrintEventRow(std::FILE* stream, const EventRow& row) {
  std::string line = EscapeForTerminal(SjisToUtf8(row.address)) + '\t' +
                     EscapeForTerminal(SjisToUtf8(row.message)) + '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

ProgressLine::ProgressLine(std::FILE* stream, bool terminal, std::string sjisName)
    : stream_(stream), terminal_(terminal), name_(EscapeForTerminal(SjisToUtf8(sjisName))) {}

std::string ProgressLine::Text(const DownloadProgress& progress) const {
  std::string text = name_ + ": " + std::to_string(progress.received);
  if (progress.expected) text += " of " + std::to_string(*progress.expected);
  return text + " bytes";
}

void ProgressLine::Show(const DownloadProgress& progress) {
  if (terminal_) {
    std::fprintf(stream_, "\r%s", Text(progress).c_str());
  } else if (!started_) {
    std::fprintf(stream_, "%s\n", Text(progress).c_str());
  }
  started_ = true;
  std::fflush(stream_);
}

void ProgressLine::End(const DownloadProgress& progress) {
  std::fprintf(stream_, terminal_ ? "\r%s\n" : "%s\n", Text(progress).c_str());
  std::fflush(stream_);
}
