/*
 * Reads and writes the file that holds a resume record, leaving its text to ResumeRecordText and
 * ParseResumeRecord; the new text goes to a ".new" file that then replaces the old one.
 */
#include "ResumeRecordFile.h"

#include "EngineFolders.h"
#include "File.h"

namespace {

// Bounds the buffer of a read, however large the file at that path is.
constexpr std::size_t kMaxRecordLength = 4096;

}  // namespace

bool WriteResumeRecord(const std::string& path, const ResumeRecord& record) {
  const std::string text = ResumeRecordText(record);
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
  return ParseResumeRecord(text);
}
