#include "KeyFile.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "Crypto.h"

namespace {

std::string ConfigurationFolder() {
  // Only an absolute XDG_CONFIG_HOME counts.
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  const passwd* user = getpwuid(getuid());
  return user != nullptr ? std::string(user->pw_dir) + "/.config" : std::string();
}

// The folder of `path`, made 0700 when missing; one that group or others may
// use is closed to them, as the keys in it must be.
bool MakePrivateFolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  if ((status.st_mode & 077) == 0 || status.st_uid != getuid()) return true;
  return chmod(folder.c_str(), status.st_mode & 07700) == 0;
}

// Writes a new key file, complete or not at all. A key file that another copy
// of the program placed in the meantime is never replaced.
bool CreateKeyFile(const std::string& path, std::size_t size,
                   const std::function<void(unsigned char*, std::size_t)>& make) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());  // mode 0600
  if (fd < 0) return false;
  std::vector<unsigned char> fresh(size);
  make(fresh.data(), fresh.size());
  // A few bytes to a regular file: anything short of all of them is a failure.
  bool written =
      write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  WipeBytes(fresh.data(), fresh.size());
  if (written && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    rename(temporary.c_str(), path.c_str());  // a file system without hard links
  }
  unlink(temporary.c_str());
  return written;
}

}  // namespace

std::string KeyFolder() {
  const std::string configuration = ConfigurationFolder();
  return configuration.empty() ? configuration : configuration + "/Quillcourier";
}

KeyFileRead ReadKeyFile(const std::string& path, unsigned char* key, std::size_t size,
                        KeyFileAccess access) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? KeyFileRead::Missing : KeyFileRead::Unusable;
  struct stat status;
  KeyFileRead result = KeyFileRead::Unusable;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size == static_cast<off_t>(size)) {
    if (access == KeyFileAccess::OwnerOnly && (status.st_mode & 077) != 0) {
      result = KeyFileRead::OpenToOthers;
    } else if (read(fd, key, size) == static_cast<ssize_t>(size)) {
      result = KeyFileRead::Read;
    }
  }
  close(fd);
  if (result != KeyFileRead::Read) WipeBytes(key, size);
  return result;
}

KeyFileRead ReadOrCreateKeyFile(const std::string& path, unsigned char* key, std::size_t size,
                                KeyFileAccess access,
                                const std::function<void(unsigned char*, std::size_t)>& make) {
  if (path.empty()) return KeyFileRead::Missing;
  if (!MakePrivateFolderOf(path)) return KeyFileRead::Unusable;
  KeyFileRead read = ReadKeyFile(path, key, size, access);
  if (read != KeyFileRead::Missing) return read;
  if (!CreateKeyFile(path, size, make)) return KeyFileRead::Unusable;
  return ReadKeyFile(path, key, size, access);
}
