#include "ExchangeBodies.h"

#include "ExchangeKind.h"
#include "JapaneseText.h"
#include "TextUtil.h"

StringArray FileListTokens(const std::string& body) {
  StringArray tokens;
  SplitToken(',', tokens, body);
  if (!tokens.empty()) tokens.erase(tokens.begin());
  return tokens;
}

std::string RequestedFileName(const std::string& body) { return Trim(body); }

FileListBody FileInfoBody(const std::vector<ListedFile>& files, std::size_t wireLimit) {
  FileListBody list{kFileInfoHead};
  std::size_t wireSize = list.body.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string entry = "," + files[i].name + "," + std::to_string(files[i].size);
    // Each entry begins and ends in ASCII, so the body's size on the wire is the sum of theirs.
    wireSize += SjisToJis(entry).size();
    if (wireSize > wireLimit) {
      list.leftOut = files.size() - i;
      break;
    }
    list.body += entry;
  }
  return list;
}
