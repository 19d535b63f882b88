/*
 * Writes and reads modification times as header lines beside a file list. FileDatesHeaders packs
 * the times into as many lines as their length needs, and ReadFileDates joins them again in line
 * order. A time belongs to its file by position alone, so a list that breaks a limit or has the
 * wrong count yields no dates at all rather than some.
 */
#include "FileListDates.h"

#include <string>
#include <string_view>

#include "DecimalText.h"
#include "TextUtil.h"
#include "TransferHeaders.h"

namespace {

constexpr const char* kDatesWish = "version=1; dates=1";
constexpr std::string_view kDatesHead = "version=1; mtimes=";

bool IsListLine(const MailHeader& header) {
  return EqualsIgnoreCase(header.name, kFileListHeaderName);
}

// Room for the times of one line after its name, ": " and the head.
constexpr std::size_t kTimesRoom =
    kMaxDatesLineLength - std::string_view(kFileListHeaderName).size() - 2 - kDatesHead.size();

}  // namespace

MailHeaders DatesWishHeaders() { return {{kFileListHeaderName, kDatesWish}}; }

bool WishesDates(const MailHeaders& headers) {
  for (const MailHeader& header : headers) {
    if (!IsListLine(header)) continue;
    HeaderParameters parameters = ReadHeaderParameters(header.value);
    if (parameters["version"] == "1" && parameters["dates"] == "1") return true;
  }
  return false;
}

MailHeaders FileDatesHeaders(const FileDates& dates) {
  MailHeaders lines;
  std::string times;
  auto close = [&] {
    lines.push_back({kFileListHeaderName, std::string(kDatesHead) + times});
    times.clear();
  };
  for (std::int64_t date : dates) {
    std::string time = std::to_string(date);
    // The 1 is the comma. kTimesRoom is 998 - 19 - 2 - 18 = 959, so 87 ten-digit times fill 956
    // characters and the next one opens a new line.
    if (!times.empty() && times.size() + 1 + time.size() > kTimesRoom) close();
    if (!times.empty()) times += ',';
    times += time;
  }
  if (!times.empty()) close();
  if (lines.size() > kMaxDatesLines) lines.clear();
  return lines;
}

std::optional<FileDates> ReadFileDates(const MailHeaders& headers, std::size_t entries) {
  FileDates dates;
  std::size_t lines = 0;
  for (const MailHeader& header : headers) {
    if (!IsListLine(header)) continue;
    if (++lines > kMaxDatesLines || header.value.size() > kMaxDatesLineLength) return std::nullopt;
    HeaderParameters parameters = ReadHeaderParameters(header.value);
    auto times = parameters.find("mtimes");
    if (parameters["version"] != "1" || times == parameters.end()) return std::nullopt;
    StringArray tokens;
    SplitToken(',', tokens, times->second);
    for (const std::string& token : tokens) {
      std::optional<std::int64_t> date = ParseDecimal<std::int64_t>(token);
      if (!date) return std::nullopt;
      dates.push_back(*date);
    }
  }
  // Without the test of `lines`, a list of no entries with no date lines would read as an empty
  // set of dates.
  if (lines == 0 || dates.size() != entries) return std::nullopt;
  return dates;
}
