/*
 * Writes a resume record as five parts in a fixed order and reads them back, refusing the whole
 * text when a part is missing, out of place or unreadable.
 */
#include "ResumeRecord.h"

#include "DecimalText.h"

namespace {

constexpr std::string_view kFirstLine = "quillcourier-resume 1";

}  // namespace

std::string ResumeRecordText(const ResumeRecord& record) {
  // The name comes last and takes the rest of the file, whatever it holds.
  return std::string(kFirstLine) + "\npeer=" + record.peer +
         "\nsize=" + std::to_string(record.size) + "\nkept=" + std::to_string(record.kept) +
         "\nname=" + record.name;
}

std::optional<ResumeRecord> ParseResumeRecord(std::string_view text) {
  ResumeRecord record;
  std::size_t at = 0;
  // Takes the next line and moves `at` past it even when the key does not match, so the calls
  // below must stay in the order ResumeRecordText writes.
  auto line = [&](std::string_view key) -> std::optional<std::string_view> {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view value = text.substr(at, end - at);
    at = end + 1;
    if (!value.starts_with(key)) return std::nullopt;
    return value.substr(key.size());
  };
  std::optional<std::string_view> first = line(kFirstLine);
  std::optional<std::string_view> peer = line("peer=");
  std::optional<std::string_view> size = line("size=");
  std::optional<std::string_view> kept = line("kept=");
  // Nothing may follow the key of the first line: "quillcourier-resume 12" starts with kFirstLine
  // too, but leaves "2" and is refused.
  if (!first || !first->empty() || !peer || !size || !kept) return std::nullopt;
  if (!text.substr(at).starts_with("name=")) return std::nullopt;
  std::optional<std::uint64_t> sizeValue = ParseDecimal<std::uint64_t>(*size);
  std::optional<std::uint64_t> keptValue = ParseDecimal<std::uint64_t>(*kept);
  if (!sizeValue || !keptValue || *keptValue > *sizeValue) return std::nullopt;
  record.peer = std::string(*peer);
  record.size = *sizeValue;
  record.kept = *keptValue;
  record.name = std::string(text.substr(at + 5));
  return record;
}
