/*
 * Wraps a file descriptor that holds an exclusive flock for as long as the file is open. Open
 * takes the lock before it changes the file, Read and Write hide short transfers and interrupted
 * calls, and Close gives up descriptor and lock together. OpenFile adds a message box for callers
 * that only need to know whether it worked.
 */
#include "File.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"
#include "UIMessageBox.h"

namespace {

constexpr std::size_t kMaxDescription = 1024;

std::string Describe(const std::string& path, int error) {
  // Open arrives here with EWOULDBLOCK when flock finds the file locked through another open.
  const char* reason = error == EWOULDBLOCK ? "the file is in use" : strerrordesc_np(error);
  std::string description = path + ": " + (reason != nullptr ? reason : "unknown error");
  return description.substr(0, kMaxDescription);
}

}  // namespace

File::~File() { Close(); }

bool File::Open(const std::string& path, Mode mode, std::string* error) {
  // Even a failed Open gives up the earlier file. Closing first also lets an object reopen its own
  // path, since its old lock would refuse the new descriptor.
  Close();
  int flags = O_CLOEXEC | (mode == Mode::Read ? O_RDONLY : O_WRONLY | O_CREAT);
  int fd = ::open(SjisToUtf8(path).c_str(), flags, 0666);
  // Truncate only once the lock is ours, so that a file in use is never emptied.
  if (fd >= 0 &&
      (flock(fd, LOCK_EX | LOCK_NB) != 0 || (mode != Mode::Read && ftruncate(fd, 0) != 0))) {
    // close may change errno, and the message must give the reason of the step that failed.
    int saved = errno;
    ::close(fd);
    fd = -1;
    errno = saved;
  }
  if (fd < 0) {
    if (error != nullptr) *error = Describe(path, errno);
    return false;
  }
  fd_ = fd;
  return true;
}

std::int64_t File::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // An error gives -1 even if earlier passes have already filled part of the buffer.
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool File::Write(const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t File::Length() const {
  struct stat status;
  if (fd_ < 0 || fstat(fd_, &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int OpenFile(File& file, const std::string& path, File::Mode mode) {
  std::string error;
  if (file.Open(path, mode, &error)) return 1;
  UIMessageBox("Couldn't open file: %s", error.c_str());
  return 0;
}
