#include "OfferedFiles.h"

#include "EngineFolders.h"
#include "ExchangeKind.h"
#include "FileFinder.h"
#include "JapaneseText.h"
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

FileListBody BuildFileListBody(const StringArray& paths, std::size_t wireLimit) {
  FileListBody list{kFileInfoHead};
  std::size_t wireSize = list.body.size();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string entry =
        "," + GetFileName(paths[i]) + "," + std::to_string(GetFileSize(paths[i]));
    // Each entry begins and ends in ASCII, so the body's size on the wire is the sum of theirs.
    wireSize += SjisToJis(entry).size();
    if (wireSize > wireLimit) {
      list.leftOut = paths.size() - i;
      break;
    }
    list.body += entry;
  }
  return list;
}
