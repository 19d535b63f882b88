#pragma once

#include <string>

// An exclusive lock between processes on the file at `path` (made when
// missing, mode 0600), held for the object's lifetime. A lock file that cannot
// be opened leaves the holder unlocked: a folder where it cannot be made takes
// no other file either.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
