#pragma once

#include <cstdint>
#include <filesystem>

// While it lives, reads of the file at `path` through any File fail with EIO
// from byte `failAt` on, as a disk with a bad sector would; a read before it
// stops short there. One at a time.
class FailingReads {
 public:
  FailingReads(const std::filesystem::path& path, std::uint64_t failAt);
  ~FailingReads();
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
};
