// The bodies of FileInfo and FileRequest mails: any bytes, and a requested
// name that passes the plain-name check names one file in Up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CodePage.h"
#include "ExchangeBodies.h"
#include "ExchangeKind.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (const std::string& token : FileListTokens(body)) {
    Require(token.find(',') == std::string::npos, "file list tokens hold no comma");
  }
  const std::string name = RequestedFileName(body);
  if (IsPlainFileName(name)) {
    // The file system sees the name in UTF-8, and ends it at a zero byte.
    const std::string path = SjisToUtf8(name);
    Require(!path.empty() && path != "." && path != ".." && path.find('/') == std::string::npos &&
                path.find('\0') == std::string::npos,
            "a plain file name is one name inside the folder");
  }
  return 0;
}
