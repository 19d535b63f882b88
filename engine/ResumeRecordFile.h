#pragma once

#include <optional>
#include <string>

#include "ResumeRecord.h"

// Written whole or not at all (a new file put in the place of the old one).
bool WriteResumeRecord(const std::string& path, const ResumeRecord& record);
std::optional<ResumeRecord> ReadResumeRecord(const std::string& path);
