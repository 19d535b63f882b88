#pragma once

#include <cstdint>
#include <string>

// Paths are Shift_JIS texts with "/" separators; they cross to the file
// system through the code-page layer.

inline constexpr char kPathSeparator = '/';

void SplitPath(const std::string& path, std::string& drive, std::string& folder, std::string& name,
               std::string& extension);

// The current working folder followed directly by `suffix` (none: nothing).
std::string GetCurrentPath(const char* suffix = nullptr);

// 0 when the status of the file cannot be read.
std::uint64_t GetFileSize(const std::string& path);
// Seconds since the epoch of the file's last change; 0 when it cannot be read.
std::int64_t GetFileModifiedTime(const std::string& path);

// The text after the last separator; the whole path when it has none.
std::string GetFileName(const std::string& path);
