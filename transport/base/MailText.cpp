#include "MailText.h"

#include "TextUtil.h"

std::string GetHeader(const std::string& mail) { return GetLeft(mail, "\r\n\r\n"); }

std::string GetBody(const std::string& mail) {
  std::size_t start = FindSjis(mail, "\r\n\r\n");
  if (start == std::string::npos) return {};
  start += 4;
  std::size_t end = FindSjis(mail, "\r\n.\r\n", start);
  if (end == std::string::npos) return {};
  std::string_view body(mail.data() + start, end - start);
  // POP3 doubles the period that begins a line; one of the two goes.
  std::string text;
  text.reserve(body.size());
  std::size_t from = body.starts_with("..") ? 1 : 0;
  for (std::size_t at; (at = body.find("\r\n..", from)) != std::string_view::npos; from = at + 3) {
    text.append(body.substr(from, at + 2 - from));
  }
  text.append(body.substr(from));
  return text;
}

std::string GetFrom(const std::string& mail) {
  return GetLeft(GetRight(GetHeaderValue(mail, "from"), "<"), ">");
}

namespace {

// Calls `take` with the start of every line that follows a CR LF, until it
// returns true: the one walk over header lines of both readers below.
template <class Take>
void ForEachLineAfterBreak(std::string_view text, Take take) {
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2)) {
    if (take(at + 2)) return;
  }
}

bool IsFoldBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string GetHeaderValue(const std::string& text, const std::string& name) {
  // A header name follows a line end; names match in any letter case. The
  // character after the name is taken to be the colon.
  std::string value;
  ForEachLineAfterBreak(text, [&](std::size_t line) {
    if (!EqualsIgnoreCase(std::string_view(text).substr(line, name.size()), name)) return false;
    std::size_t start = line + name.size() + 1;
    if (start > text.size()) return true;
    std::size_t end = text.find("\r\n", start);
    value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
  });
  return value;
}

MailHeaders ReadHeaderLines(std::string_view lines) {
  // Each line starts after a break: the block gets one in front.
  const std::string text = "\r\n" + std::string(lines);
  MailHeaders headers;
  bool inHeader = false;  // the line before was a header line, which a blank line continues
  ForEachLineAfterBreak(text, [&](std::size_t line) {
    std::size_t end = text.find("\r\n", line);
    std::string_view whole = std::string_view(text).substr(line, end - line);
    if (!whole.empty() && IsFoldBlank(whole[0])) {
      if (inHeader) headers.back().value += whole;
      return false;
    }
    std::size_t colon = whole.find(':');
    inHeader = colon != std::string_view::npos && colon > 0;
    if (!inHeader) return false;
    std::size_t start = colon + 1;
    while (start < whole.size() && IsFoldBlank(whole[start])) ++start;
    headers.push_back({std::string(whole.substr(0, colon)), std::string(whole.substr(start))});
    return false;
  });
  return headers;
}

std::optional<std::string> FindHeader(const MailHeaders& headers, std::string_view name) {
  for (const MailHeader& header : headers) {
    if (EqualsIgnoreCase(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::string StuffDots(const std::string& body) {
  std::string stuffed;
  stuffed.reserve(body.size() + 16);
  if (!body.empty() && body[0] == '.') stuffed += '.';
  std::size_t start = 0;
  for (std::size_t at; (at = body.find("\r\n.", start)) != std::string::npos; start = at + 2) {
    stuffed.append(body, start, at + 2 - start);
    stuffed += '.';
  }
  stuffed.append(body, start, std::string::npos);
  return stuffed;
}
