#include "CliOutput.h"

#include <cinttypes>

#include "CodePage.h"

std::string EscapeForLine(const std::string& utf8) {
  std::string escaped;
  escaped.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void PrintEventRow(std::FILE* stream, const EventRow& row) {
  std::string line =
      EscapeForLine(SjisToUtf8(row.address)) + '\t' + EscapeForLine(SjisToUtf8(row.message)) + '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void PrintProgress(const std::string& sjisName, const DownloadProgress& progress) {
  std::string name = SjisToUtf8(sjisName);
  if (progress.expected) {
    std::fprintf(stderr, "\r%s: %" PRIu64 " of %" PRIu64 " bytes", name.c_str(), progress.received,
                 *progress.expected);
  } else {
    std::fprintf(stderr, "\r%s: %" PRIu64 " bytes", name.c_str(), progress.received);
  }
  std::fflush(stderr);
}
