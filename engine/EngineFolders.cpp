/*
 * Builds the paths under the start folder and creates, moves and clears the files there. Paths
 * travel as Shift-JIS text and become UTF-8 only where the file system is called, so a function
 * here must get an unconverted path. The two moves share one ending: after the rename they sync
 * the folders concerned, and their result tells of the rename alone.
 */
#include "EngineFolders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "CodePage.h"
#include "FileFinder.h"
#include "TextUtil.h"

std::string UpFolder(const std::string& startFolder) { return startFolder + "/Up"; }

std::string DownFolder(const std::string& startFolder) { return startFolder + "/Down"; }

std::string WorkFilePath(const std::string& startFolder) { return startFolder + "/Down.tmp"; }

// The work file lies in Down itself, so moving it to its final name there is a rename within one
// folder.
std::string PlacedWorkFilePath(const std::string& startFolder) {
  return DownFolder(startFolder) + "/" + std::string(kDownloadWorkPrefix) + "part";
}

std::string OlderPlacedWorkFilePath(const std::string& startFolder) {
  return startFolder + "/Down.part";
}

bool IsDownloadWorkName(std::string_view name) { return name.starts_with(kDownloadWorkPrefix); }

void RemoveLeftOverWorkFiles(const std::string& startFolder) {
  // The prefix is ASCII, so the names need no conversion to be tested.
  const std::string placed = PlacedWorkFilePath(startFolder);
  // Both carry the work prefix too, so they are excepted by full path. The comparison works
  // because the iterator's paths begin with the same converted folder text.
  const std::string kept[] = {SjisToUtf8(placed), SjisToUtf8(ResumeRecordPath(placed))};
  std::error_code error;
  std::filesystem::directory_iterator entries(SjisToUtf8(DownFolder(startFolder)), error);
  if (error) return;
  for (const auto& entry : entries) {
    if (!IsDownloadWorkName(entry.path().filename().string()) || !entry.is_regular_file(error) ||
        std::ranges::find(kept, entry.path().string()) != std::end(kept)) {
      continue;
    }
    std::filesystem::remove(entry.path(), error);
  }
}

std::string ResumeRecordPath(const std::string& path) { return path + ".resume"; }

std::string DownloadPath(const std::string& startFolder, const std::string& name) {
  return DownFolder(startFolder) + "/" + name;
}

std::string NumberedDownloadPath(const std::string& startFolder, const std::string& name,
                                 int number) {
  if (number <= 1) return DownloadPath(startFolder, name);
  // A dot that begins the name starts no suffix.
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" with number 2 becomes "a.tar.2.gz", "notes" becomes "notes.2" and ".rc" becomes
  // ".rc.2". Searching bytes is sound: a dot is never the second byte of a Shift-JIS character.
  const std::size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return DownloadPath(startFolder,
                      name.substr(0, stem) + "." + std::to_string(number) + name.substr(stem));
}

std::optional<std::string> MoveToFreeDownloadPath(const std::string& from,
                                                  const std::string& startFolder,
                                                  const std::string& name) {
  // Tries the move itself instead of looking for a free name first. Any failure leads to the next
  // number, so a missing source also ends in nothing after the last one.
  for (int number = 1; number <= kDownloadNames; ++number) {
    std::string path = NumberedDownloadPath(startFolder, name, number);
    if (MoveToFreePath(from, path)) return path;
  }
  return std::nullopt;
}

std::string PartialDownloadPath(const std::string& startFolder, const std::string& name) {
  return DownloadPath(startFolder, name) + kPartialSuffix;
}

std::string NumberedPartialPath(const std::string& startFolder, const std::string& name,
                                int number) {
  if (number <= 1) return PartialDownloadPath(startFolder, name);
  // Here the number follows the whole name: "a.txt" with 2 gives "a.txt.2" and then the suffix.
  return DownloadPath(startFolder, name) + "." + std::to_string(number) + kPartialSuffix;
}

std::optional<std::string> FreePartialDownloadPath(const std::string& startFolder,
                                                   const std::string& name) {
  struct stat status;
  auto taken = [&](const std::string& path) {
    // lstat also finds a link whose target is gone. An error other than "no such file" counts as
    // taken, since the name cannot be shown to be free.
    return lstat(SjisToUtf8(path).c_str(), &status) == 0 || errno != ENOENT;
  };
  for (int number = 1; number <= kPartialNames; ++number) {
    std::string path = NumberedPartialPath(startFolder, name, number);
    // The resume record's name must be free as well, or a new partial file would sit beside
    // another's record. Nothing is created, so the name is not reserved.
    if (!taken(path) && !taken(ResumeRecordPath(path))) return path;
  }
  return std::nullopt;
}

std::string DecodedFilePrefix(const std::string& startFolder) {
  return DownFolder(startFolder) + "/.download-";
}

void CreateExchangeFolders(const std::string& startFolder) {
  FileFinder finder;
  for (const std::string& folder : {UpFolder(startFolder), DownFolder(startFolder)}) {
    // The start folder must exist already, as mkdir makes one level only; its result is not
    // reported.
    if (!finder.Exists(folder)) mkdir(SjisToUtf8(folder).c_str(), 0777);
  }
}

void RemoveFile(const std::string& path) { unlink(SjisToUtf8(path).c_str()); }

namespace {

std::atomic<FolderSyncCall> folderSyncCall = nullptr;

// Expects a path already in UTF-8. Syncing the folder puts the changed entries on disk; failures
// are dropped because the rename has already happened.
void SyncFolder(const std::string& folder) {
  if (FolderSyncCall call = folderSyncCall.load()) return call(folder);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The folders of both paths hold new entries after a move.
void SyncFoldersOf(const std::string& from, const std::string& to) {
  std::string fromFolder = std::filesystem::path(from).parent_path().string();
  std::string toFolder = std::filesystem::path(to).parent_path().string();
  // A bare file name has an empty parent, which stands for the current folder. The target's folder
  // goes first, so the new entry is synced before the old one's removal.
  SyncFolder(toFolder.empty() ? "." : toFolder);
  if (fromFolder != toFolder) SyncFolder(fromFolder.empty() ? "." : fromFolder);
}

}  // namespace

void SetFolderSyncCall(FolderSyncCall call) { folderSyncCall = call; }

// An existing target is replaced in one step. Rename cannot cross file systems; then the result is
// false and both files stay as they were.
bool ReplaceFile(const std::string& from, const std::string& to) {
  const std::string source = SjisToUtf8(from);
  const std::string target = SjisToUtf8(to);
  if (rename(source.c_str(), target.c_str()) != 0) return false;
  SyncFoldersOf(source, target);
  return true;
}

bool MoveToFreePath(const std::string& from, const std::string& to) {
  const std::string source = SjisToUtf8(from);
  const std::string target = SjisToUtf8(to);
  // The flag makes the check and the move one step: an existing target fails the call and is left
  // untouched.
  int moved = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  // A file system that cannot refuse to replace: look first, then move.
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    struct stat status;
    if (lstat(target.c_str(), &status) == 0 || errno != ENOENT) return false;
    moved = rename(source.c_str(), target.c_str());
  }
  if (moved != 0) return false;
  SyncFoldersOf(source, target);
  return true;
}

// Takes "12.tmp" and "12.TMP", but not ".tmp", which has no digits, or "a1.tmp".
bool IsChunkFileName(const std::string& name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kSuffix.size()) return false;
  std::size_t digits = name.size() - kSuffix.size();
  for (std::size_t i = 0; i < digits; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return EqualsIgnoreCase(std::string_view(name).substr(digits), kSuffix);
}

void RemoveChunkFiles(const std::string& startFolder) {
  // Chunk file names are ASCII, so the names need no conversion to be tested.
  std::error_code error;
  std::filesystem::directory_iterator entries(SjisToUtf8(UpFolder(startFolder)), error);
  if (error) return;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    // The directory test matters because remove would also delete an empty folder with such a
    // name.
    if (IsChunkFileName(name) && !entry.is_directory(error)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}
