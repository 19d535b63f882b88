/*
 * Takes an exclusive flock on the Down folder without waiting, and holds it for as long as the
 * descriptor stays open.
 */
#include "DownloadLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "CodePage.h"
#include "EngineFolders.h"

bool DownloadLock::Take(const std::string& startFolder) {
  Release();
  int fd = open(SjisToUtf8(DownFolder(startFolder)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    return true;
  }
  // Kept before the close, which may change errno.
  const bool inUse = errno == EWOULDBLOCK;
  close(fd);
  return !inUse;
}

void DownloadLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}
