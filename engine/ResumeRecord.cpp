/*
 * Stores a resume record as lines of text and reads it back. The writer puts a fixed first line,
 * then peer, size, kept and name; the reader expects that same order, so the two must change
 * together. A record that does not parse in full gives nothing rather than a partly filled one.
 */
#include "ResumeRecord.h"

#include <charconv>

#include "EngineFolders.h"
#include "File.h"

namespace {

constexpr std::string_view kFirstLine = "quillcourier-resume 1";
constexpr std::size_t kMaxRecordLength = 4096;

// Takes the text only when all of it is a number that fits 64 bits: "12" gives 12, while "", "12x"
// and "-1" give nothing.
std::optional<std::uint64_t> Number(std::string_view digits) {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

bool WriteResumeRecord(const std::string& path, const ResumeRecord& record) {
  // The name comes last and takes the rest of the file, whatever it holds.
  const std::string text = std::string(kFirstLine) + "\npeer=" + record.peer +
                           "\nsize=" + std::to_string(record.size) +
                           "\nkept=" + std::to_string(record.kept) + "\nname=" + record.name;
  const std::string fresh = path + ".new";
  File file;
  // On the disk before it takes the place of the record before.
  if (!file.Open(fresh, File::Mode::CreateWrite, nullptr) ||
      !file.Write(text.data(), text.size()) || !file.Sync()) {
    RemoveFile(fresh);
    return false;
  }
  file.Close();
  return ReplaceFile(fresh, path);
}

std::optional<ResumeRecord> ReadResumeRecord(const std::string& path) {
  File file;
  if (!file.Open(path, File::Mode::Read, nullptr)) return std::nullopt;
  std::string text(kMaxRecordLength, '\0');
  std::int64_t read = file.Read(text.data(), text.size());
  if (read <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(read));
  ResumeRecord record;
  std::size_t at = 0;
  // Takes the line at `at`, steps past it and gives what follows the key: "size=10" with the key
  // "size=" gives "10". The calls below must therefore keep the order of the file.
  auto line = [&](std::string_view key) -> std::optional<std::string_view> {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    std::string_view value = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (!value.starts_with(key)) return std::nullopt;
    return value.substr(key.size());
  };
  std::optional<std::string_view> first = line(kFirstLine);
  std::optional<std::string_view> peer = line("peer=");
  std::optional<std::string_view> size = line("size=");
  std::optional<std::string_view> kept = line("kept=");
  // The first line must have nothing after its key, or a version 10 would pass as version 1.
  if (!first || !first->empty() || !peer || !size || !kept) return std::nullopt;
  if (!std::string_view(text).substr(at).starts_with("name=")) return std::nullopt;
  std::optional<std::uint64_t> sizeValue = Number(*size);
  std::optional<std::uint64_t> keptValue = Number(*kept);
  if (!sizeValue || !keptValue || *keptValue > *sizeValue) return std::nullopt;
  record.peer = std::string(*peer);
  record.size = *sizeValue;
  record.kept = *keptValue;
  // Skips the 5 characters of "name=" and takes all the rest, line breaks included.
  record.name = text.substr(at + 5);
  return record;
}
