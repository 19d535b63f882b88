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

std::string GetHeaderValue(const std::string& text, const std::string& name) {
  // A header name follows a line end; names match in any letter case. The
  // character after the name is taken to be the colon.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at + 2)) {
    std::string_view candidate = std::string_view(text).substr(at + 2, name.size());
    if (!EqualsIgnoreCase(candidate, name)) continue;
    std::size_t start = at + 2 + name.size() + 1;
    if (start > text.size()) return {};
    std::size_t end = text.find("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return {};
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
