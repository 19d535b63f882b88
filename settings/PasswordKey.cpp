#include "PasswordKey.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

// Empty when the user has no home to keep a key in.
std::string KeyFolder() {
  const std::string configuration = ConfigurationFolder();
  return configuration.empty() ? configuration : configuration + "/Quillcourier";
}

bool MakeKeyFolder() {
  std::error_code error;
  std::filesystem::create_directories(ConfigurationFolder(), error);
  return mkdir(KeyFolder().c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes a new random key file, complete or not at all. A key file that
// another copy of the program placed in the meantime is never replaced.
bool CreateKeyFile() {
  const std::string path = PasswordKeyPath();
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());  // mode 0600
  if (fd < 0) return false;
  PasswordKey fresh;
  crypto_secretbox_keygen(fresh.data());
  // 32 bytes to a regular file: anything short of all of them is a failure.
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

std::string PasswordKeyPath() {
  const std::string folder = KeyFolder();
  return folder.empty() ? folder : folder + "/password.key";
}

bool ReadPasswordKey(PasswordKey& key) {
  int fd = open(PasswordKeyPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_size == static_cast<off_t>(key.size()) &&
            read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  close(fd);
  if (!ok) sodium_memzero(key.data(), key.size());
  return ok;
}

bool ReadOrCreatePasswordKey(PasswordKey& key) {
  if (ReadPasswordKey(key)) return true;
  // A key file that is there but unusable is left for the user to repair.
  struct stat status;
  const std::string path = PasswordKeyPath();
  if (path.empty() || lstat(path.c_str(), &status) == 0) return false;
  return MakeKeyFolder() && CreateKeyFile() && ReadPasswordKey(key);
}
