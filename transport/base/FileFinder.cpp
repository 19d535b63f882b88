#include "FileFinder.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>

#include "CodePage.h"
#include "PathUtil.h"
#include "TextUtil.h"

namespace {

// The entry names of a folder (UTF-8, without "." and ".."), sorted so that
// listings are the same on every file system.
std::vector<std::string> ReadFolder(const std::string& utf8Folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(utf8Folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool FileFinder::Exists(const std::string& path) {
  std::string utf8 = SjisToUtf8(path);
  std::size_t slash = utf8.rfind(kPathSeparator);
  std::string pattern = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
  if (pattern.find_first_of("*?") == std::string::npos) {
    struct stat status;
    return lstat(utf8.c_str(), &status) == 0;
  }
  std::string folder = slash == std::string::npos ? "." : utf8.substr(0, slash + 1);
  for (const std::string& name : ReadFolder(folder)) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

int FileFinder::ListFiles(StringArray& paths, const std::string& folder, const char* suffix) {
  paths.clear();
  std::string_view wanted = suffix != nullptr ? suffix : "";
  std::deque<std::string> work{folder};
  while (!work.empty()) {
    std::string current = std::move(work.front());
    work.pop_front();
    std::string utf8Current = SjisToUtf8(current);
    for (const std::string& name : ReadFolder(utf8Current)) {
      // A name the program's text cannot hold could never be opened by it.
      std::optional<std::string> sjisName = Utf8ToSjisExactly(name);
      if (!sjisName) continue;
      struct stat status;
      std::string utf8Path = utf8Current + kPathSeparator + name;
      std::string path = current + kPathSeparator + *sjisName;
      // A link to a folder is not followed, so the walk always ends.
      if (lstat(utf8Path.c_str(), &status) != 0) continue;
      if (S_ISDIR(status.st_mode)) {
        work.push_back(std::move(path));
        continue;
      }
      if (S_ISLNK(status.st_mode) && stat(utf8Path.c_str(), &status) != 0) continue;
      if (S_ISREG(status.st_mode) && path.size() >= wanted.size() &&
          std::string_view(path).substr(path.size() - wanted.size()) == wanted) {
        paths.push_back(std::move(path));
      }
    }
  }
  return static_cast<int>(paths.size());
}
