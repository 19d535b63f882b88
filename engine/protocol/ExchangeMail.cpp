/*
 * Converts bodies between program text and their wire form, with ConvertsBody deciding for both
 * directions, and builds an ExchangeMail from a fetched mail text, keeping of its header lines
 * just those that IsExtensionHeader accepts.
 */
#include "ExchangeMail.h"

#include <utility>

#include "JapaneseText.h"
#include "MailText.h"
#include "TextUtil.h"

bool IsExtensionHeader(const MailHeader& header) {
  static constexpr std::string_view kPrefix = "X-Quillcourier-";
  // A name shorter than the prefix gives a shorter substr, which compares unequal, so no length
  // check is needed.
  return EqualsIgnoreCase(std::string_view(header.name).substr(0, kPrefix.size()), kPrefix);
}

// By value: a file chunk, a megabyte, is moved through.
std::string BodyOnWire(ExchangeKind kind, std::string body) {
  return ConvertsBody(kind) ? SjisToJis(body) : std::move(body);
}

std::string BodyFromWire(ExchangeKind kind, std::string wireBody) {
  return ConvertsBody(kind) ? JisToSjis(wireBody) : std::move(wireBody);
}

ExchangeMail ReadFetchedMail(ExchangeKind kind, const std::string& text,
                             const std::string& account) {
  ExchangeMail mail{kind, GetFrom(text), account, {}, BodyFromWire(kind, GetBody(text))};
  // The header block begins with the server's status line.
  const std::string header = GetHeader(text);
  const std::size_t firstLine = header.find("\r\n");
  // Without a CR LF nothing follows the status line, and the mail keeps no headers.
  if (firstLine != std::string::npos) {
    for (MailHeader& line : ReadHeaderLines(std::string_view(header).substr(firstLine + 2))) {
      if (IsExtensionHeader(line)) mail.headers.push_back(std::move(line));
    }
  }
  return mail;
}
