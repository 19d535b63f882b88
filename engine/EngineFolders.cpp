#include "EngineFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "CodePage.h"
#include "FileFinder.h"
#include "TextUtil.h"

std::string UpFolder(const std::string& startFolder) { return startFolder + "/Up"; }

std::string DownFolder(const std::string& startFolder) { return startFolder + "/Down"; }

std::string WorkFilePath(const std::string& startFolder) { return startFolder + "/Down.tmp"; }

std::string PlacedWorkFilePath(const std::string& startFolder) {
  return startFolder + "/Down.part";
}

std::string ResumeRecordPath(const std::string& path) { return path + ".resume"; }

std::string DownloadPath(const std::string& startFolder, const std::string& name) {
  return DownFolder(startFolder) + "/" + name;
}

std::string PartialDownloadPath(const std::string& startFolder, const std::string& name) {
  return DownloadPath(startFolder, name) + kPartialSuffix;
}

std::string DecodedFilePrefix(const std::string& startFolder) {
  return DownFolder(startFolder) + "/.download-";
}

void CreateExchangeFolders(const std::string& startFolder) {
  FileFinder finder;
  for (const std::string& folder : {UpFolder(startFolder), DownFolder(startFolder)}) {
    if (!finder.Exists(folder)) mkdir(SjisToUtf8(folder).c_str(), 0777);
  }
}

void RemoveFile(const std::string& path) { unlink(SjisToUtf8(path).c_str()); }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return rename(SjisToUtf8(from).c_str(), SjisToUtf8(to).c_str()) == 0;
}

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
    if (IsChunkFileName(name) && !entry.is_directory(error)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}
