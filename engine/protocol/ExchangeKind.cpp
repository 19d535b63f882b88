#include "ExchangeKind.h"

#include <array>

#include "TextUtil.h"

namespace {

const std::array<std::string, 7> kMarkers = {
    "/////Quillcourier Chat Subject/////",     "/////Quillcourier Request Subject/////",
    "/////Quillcourier FileInfo Subject/////", "/////Quillcourier FileRequest Subject/////",
    "/////Quillcourier FileData Subject/////", "/////Quillcourier FileRecv Subject/////",
    "/////Quillcourier KeyOffer Subject/////",
};

}  // namespace

const std::string& SubjectMarker(ExchangeKind kind) {
  return kMarkers[static_cast<std::size_t>(kind)];
}

StringArray AllSubjectMarkers() { return {kMarkers.begin(), kMarkers.end()}; }

bool ConvertsBody(ExchangeKind kind) { return kind != ExchangeKind::FileData; }

MailHeaders ChunkMimeHeaders() {
  return {{"MIME-Version", "1.0"},
          {"Content-Transfer-Encoding", "base64"},
          {"Content-Type", "application/quillcourier"}};
}

std::string BreakIntoLines(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / kChunkLineLength * 2);
  for (std::size_t at = 0; at < text.size(); at += kChunkLineLength) {
    if (at > 0) lines += "\r\n";
    lines += text.substr(at, kChunkLineLength);
  }
  return lines;
}

std::string NormaliseChunkBody(std::string_view body) {
  std::string text(body.size(), '\0');
  char* end = text.data();
  // Every character is written, and the end moves past the kept ones: no branch
  // per character of a mebibyte.
  for (char c : body) {
    *end = c;
    end += c != '\r' && c != '\n' && c != '!' && c != ' ';
  }
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The file system ends a name at a zero byte: "..\0" would name the parent.
  if (name.find('\0') != std::string_view::npos) return false;
  // The separators are single-byte characters; 0x5C can also be a trail byte of a
  // double-byte character, which is not a separator.
  return FindSjis(name, "\\") == std::string_view::npos &&
         FindSjis(name, "/") == std::string_view::npos &&
         FindSjis(name, ":") == std::string_view::npos;
}
