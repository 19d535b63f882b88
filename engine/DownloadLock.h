#pragma once

#include <string>

// Held while a download of a start folder runs, by this or any other process:
// two downloads at once would take each other's chunk mails from the one
// mailbox and each other's files in Down. A lock on the Down folder itself, so
// that it goes with the process however that ends.
class DownloadLock {
 public:
  DownloadLock() = default;
  DownloadLock(const DownloadLock&) = delete;
  DownloadLock& operator=(const DownloadLock&) = delete;
  ~DownloadLock() { Release(); }

  // False only when another download holds it; a Down that cannot be opened
  // is no reason to refuse, the download's own files fail then.
  bool Take(const std::string& startFolder);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
