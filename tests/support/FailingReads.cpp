/*
 * Makes reads of one file fail from a chosen byte on, by handing File a replacement read function.
 * That is a plain function without an object, so the constructor leaves the file's identity and
 * the limit in globals for it.
 */
#include "FailingReads.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "File.h"

namespace {

dev_t failingDevice = 0;
ino_t failingInode = 0;
std::uint64_t failingAt = 0;

ssize_t ReadFailingPartWay(int fd, void* buffer, std::size_t count) {
  struct stat status;
  // Device and inode identify the file however its path was spelled; other files are read
  // normally.
  if (fstat(fd, &status) == 0 && status.st_dev == failingDevice && status.st_ino == failingInode) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || static_cast<std::uint64_t>(at) >= failingAt) {
      errno = EIO;
      return -1;
    }
    // With failingAt 100, a read of 64 at position 90 is cut to 10 bytes, and the next one, at
    // 100, gets EIO.
    count = std::min<std::uint64_t>(count, failingAt - static_cast<std::uint64_t>(at));
  }
  return ::read(fd, buffer, count);
}

}  // namespace

FailingReads::FailingReads(const std::filesystem::path& path, std::uint64_t failAt) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw std::runtime_error("FailingReads: no file " + path.string());
  }
  failingDevice = status.st_dev;
  failingInode = status.st_ino;
  failingAt = failAt;
  SetFileReadCall(ReadFailingPartWay);
}

FailingReads::~FailingReads() { SetFileReadCall(nullptr); }
