#include "KeyFile.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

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

bool MakeFolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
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
  sodium_memzero(fresh.data(), fresh.size());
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

bool ReadKeyFile(const std::string& path, unsigned char* key, std::size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_size == static_cast<off_t>(size) &&
            read(fd, key, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!ok) sodium_memzero(key, size);
  return ok;
}

bool ReadOrCreateKeyFile(const std::string& path, unsigned char* key, std::size_t size,
                         const std::function<void(unsigned char*, std::size_t)>& make) {
  if (ReadKeyFile(path, key, size)) return true;
  struct stat status;
  if (path.empty() || lstat(path.c_str(), &status) == 0) return false;
  return MakeFolderOf(path) && CreateKeyFile(path, size, make) && ReadKeyFile(path, key, size);
}
