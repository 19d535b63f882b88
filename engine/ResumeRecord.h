#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What a kept part of a download needs to be resumed: whose file it is and
// how much of its start is there. Kept as a small text file beside the part.
struct ResumeRecord {
  std::string peer;
  std::string name;
  std::uint64_t size = 0;  // of the owner's file
  std::uint64_t kept = 0;  // bytes from the start that are there
  bool operator==(const ResumeRecord&) const = default;
};

// Written whole or not at all (a new file put in the place of the old one).
bool WriteResumeRecord(const std::string& path, const ResumeRecord& record);
std::optional<ResumeRecord> ReadResumeRecord(const std::string& path);
