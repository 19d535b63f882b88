#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a kept part of a download needs to be resumed: whose file it is and
// how much of its start is there. Kept as a small text file beside the part.
struct ResumeRecord {
  std::string peer;
  std::string name;
  std::uint64_t size = 0;  // of the owner's file
  std::uint64_t kept = 0;  // bytes from the start that are there
  bool operator==(const ResumeRecord&) const = default;
};

// The record's text, and back; nothing for a text that is not a whole record
// or keeps more than the file holds.
std::string ResumeRecordText(const ResumeRecord& record);
std::optional<ResumeRecord> ParseResumeRecord(std::string_view text);
