/*
 * Lists the files under Up and turns the list into display rows, a FileInfo body and dates. The
 * builders keep the order of the paths, so one file has the same position in all three when they
 * get the same list.
 */
#include "OfferedFiles.h"

#include "EngineFolders.h"
#include "FileFinder.h"
#include "PathUtil.h"

StringArray ListOfferedFiles(const std::string& startFolder) {
  const std::string up = UpFolder(startFolder);
  StringArray paths;
  FileFinder().ListFiles(paths, up);
  std::erase_if(paths, [&](const std::string& path) {
    const std::string name = GetFileName(path);
    return IsChunkFileName(name) && path == up + "/" + name;
  });
  return paths;
}

StringArray OfferedFileRows(const StringArray& paths) {
  StringArray rows;
  for (const std::string& path : paths) {
    rows.push_back(GetFileName(path));
    rows.push_back(std::to_string(GetFileSize(path)));
  }
  return rows;
}

FileListBody BuildFileListBody(const StringArray& paths, std::size_t wireLimit) {
  std::vector<ListedFile> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) {
    files.push_back({GetFileName(path), GetFileSize(path)});
  }
  return FileInfoBody(files, wireLimit);
}

FileDates OfferedFileDates(const StringArray& paths, std::size_t count) {
  FileDates dates;
  // A count above the number of paths stops at the last one: 5 for 3 paths gives 3 dates.
  for (std::size_t i = 0; i < count && i < paths.size(); ++i) {
    dates.push_back(GetFileModifiedTime(paths[i]));
  }
  return dates;
}
