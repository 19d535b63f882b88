/*
 * Takes Shift_JIS paths apart and asks the system about the files they name. Paths are converted
 * to UTF-8 just before each system call, and the current folder is converted back.
 */
#include "PathUtil.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"
#include "TextUtil.h"

namespace {
constexpr std::size_t kMaxPart = 255;
}

// The folder keeps its last separator and the extension its dot: "/a/b.tar.gz" gives "/a/",
// "b.tar" and ".gz". Each part is cut to kMaxPart bytes. The outputs must not be the same string
// as the path, which is still read after they are written.
void SplitPath(const std::string& path, std::string& drive, std::string& folder, std::string& name,
               std::string& extension) {
  // There are no drive letters on this platform.
  drive.clear();
  std::size_t slash = FindLastSjis(path, kPathSeparator);
  std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  folder = path.substr(0, nameStart).substr(0, kMaxPart);
  std::string_view file = std::string_view(path).substr(nameStart);
  std::size_t dot = FindLastSjis(file, '.');
  if (dot == std::string_view::npos) dot = file.size();
  name = std::string(file.substr(0, dot)).substr(0, kMaxPart);
  extension = std::string(file.substr(dot)).substr(0, kMaxPart);
}

std::string GetCurrentPath(const char* suffix) {
  char buffer[PATH_MAX];
  std::string path;
  // When the folder cannot be read, the result is the suffix alone.
  if (getcwd(buffer, sizeof buffer) != nullptr) path = Utf8ToSjis(buffer);
  if (suffix != nullptr) path += suffix;
  return path;
}

std::uint64_t GetFileSize(const std::string& path) {
  struct stat status;
  if (stat(SjisToUtf8(path).c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::int64_t GetFileModifiedTime(const std::string& path) {
  struct stat status;
  if (stat(SjisToUtf8(path).c_str(), &status) != 0) return 0;
  return static_cast<std::int64_t>(status.st_mtime);
}

std::string GetFileName(const std::string& path) {
  std::size_t slash = FindLastSjis(path, kPathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
