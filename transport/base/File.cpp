/*
 * Wraps a POSIX descriptor as a locked regular file. Open and CreateUnique first close what was
 * held, then pass the new descriptor to Take, which keeps it only if ClaimOpenFile accepts it.
 * Reads and writes loop until the full count is done, the file ends or the system fails. Failures
 * go through RecordError, which joins the current path and the reason into the text that LastError
 * returns and ShowFileError displays.
 */
#include "File.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string_view>

#include "CodePage.h"
#include "UIMessageBox.h"

namespace {

constexpr std::size_t kMaxDescription = 1024;
constexpr int kUniqueNameAttempts = 100;
// No system error number says "not a regular file".
constexpr int kNotRegularFile = -1;

// Shared by every File in the process, hence atomic; null selects the system's read.
std::atomic<FileReadCall> readCall = nullptr;

std::string Describe(const std::string& path, int error) {
  // EWOULDBLOCK is what flock reports when another open holds the lock, so it gets a plainer text
  // than the system's.
  const char* reason = error == EWOULDBLOCK       ? "the file is in use"
                       : error == kNotRegularFile ? "not a regular file"
                                                  : strerrordesc_np(error);
  std::string description = path + ": " + (reason != nullptr ? reason : "unknown error");
  return description.substr(0, kMaxDescription);
}

// Makes the open descriptor ours: a regular file, locked, emptied for writing,
// blocking again. 0, or the reason it cannot be used.
int ClaimOpenFile(int fd, File::Mode mode) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return kNotRegularFile;
  // Truncate only once the lock is ours, so that a file in use is never emptied.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  // Read and Update keep the contents; the two create modes empty the file here, because Open
  // passes no O_TRUNC.
  const bool keeps = mode == File::Mode::Read || mode == File::Mode::Update;
  if (!keeps && ftruncate(fd, 0) != 0) return errno;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

File::~File() { Close(); }

bool File::Open(const std::string& path, Mode mode, std::string* error) {
  Close();
  path_ = path;
  // Not blocking, so that a pipe in the place of a file cannot hold the caller.
  int access = mode == Mode::Read     ? O_RDONLY
               : mode == Mode::Update ? O_RDWR | O_CREAT
                                      : O_WRONLY | O_CREAT;
  int flags = O_CLOEXEC | O_NONBLOCK | access;
  return Take(::open(SjisToUtf8(path).c_str(), flags, 0666), mode, error);
}

bool File::CreateUnique(const std::string& pathPrefix, std::string* error) {
  Close();
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator(std::random_device{}());
  std::uniform_int_distribution<std::size_t> letter(0, kLetters.size() - 1);
  int fd = -1;
  // Only a name already taken (EEXIST) leads to another try; any other error ends the loop at
  // once. If all attempts collide, Take reports the last EEXIST.
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    path_ = pathPrefix;
    for (int i = 0; i < 6; ++i) path_ += kLetters[letter(generator)];
    // Created, never opened: O_EXCL fails on any file of that name, also on a link.
    fd = ::open(SjisToUtf8(path_).c_str(), O_CLOEXEC | O_NONBLOCK | O_WRONLY | O_CREAT | O_EXCL,
                0666);
    if (fd >= 0 || errno != EEXIST) break;
  }
  return Take(fd, Mode::CreateWrite, error);
}

bool File::Take(int fd, Mode mode, std::string* error) {
  // With a negative fd the reason is still in errno, so nothing that could change it may come
  // between the open and this call.
  int failure = fd < 0 ? errno : ClaimOpenFile(fd, mode);
  if (failure == 0) {
    fd_ = fd;
    return true;
  }
  // The reason is already saved in `failure`, so close cannot replace it. Closing also gives up a
  // lock taken before a later step failed.
  if (fd >= 0) ::close(fd);
  RecordError(failure);
  if (error != nullptr) *error = lastError_;
  return false;
}

// Repeats short reads until `count` bytes are in or the file ends, so a result below `count` means
// the end. An error part-way returns -1 even though earlier bytes are in the buffer and the
// position has moved.
std::int64_t File::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  FileReadCall call = readCall.load();
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = call != nullptr ? call(fd_, bytes + done, count - done)
                                : ::read(fd_, bytes + done, count - done);
    // A signal interrupted the call before it moved any data, so the same request is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      RecordError(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool File::Write(const void* buffer, std::size_t count) {
  return WriteAll(buffer, count, std::nullopt);
}

bool File::WriteAt(const void* buffer, std::size_t count, std::uint64_t offset) {
  return WriteAll(buffer, count, offset);
}

bool File::WriteAll(const void* buffer, std::size_t count, std::optional<std::uint64_t> offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    // After a short write the rest follows on: if 1000 of 4096 bytes at offset 100 were written,
    // the next call puts 3096 bytes at 1100.
    ssize_t n = offset
                    ? ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(*offset + done))
                    : ::write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno and could repeat forever, so it counts as an I/O
      // error.
      RecordError(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool File::Seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  RecordError(errno);
  return false;
}

bool File::Truncate(std::uint64_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return true;
  RecordError(errno);
  return false;
}

bool File::Sync() {
  if (fsync(fd_) == 0) return true;
  RecordError(errno);
  return false;
}

// Gives 0 for a closed file or a failed fstat too, so 0 alone does not prove the file empty.
std::uint64_t File::Length() const {
  struct stat status;
  if (fd_ < 0 || fstat(fd_, &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::int64_t File::ChangedAt() const {
  struct stat status;
  if (fd_ < 0 || fstat(fd_, &status) != 0) return 0;
  // Seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the file closed, so a second Close, or the destructor after it, cannot close a
  // descriptor number since reused elsewhere.
  fd_ = -1;
}

void File::RecordError(int error) { lastError_ = Describe(path_, error); }

void ShowFileError(const File& file) {
  UIMessageBox("Couldn't open file: %s", file.LastError().c_str());
}

int OpenFile(File& file, const std::string& path, File::Mode mode) {
  if (file.Open(path, mode, nullptr)) return 1;
  ShowFileError(file);
  return 0;
}

// Read loads the call once at its start, so a change takes effect from the next Read.
void SetFileReadCall(FileReadCall call) { readCall = call; }
