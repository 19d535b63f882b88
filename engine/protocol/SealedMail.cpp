#include "SealedMail.h"

#include <algorithm>

#include "Base64.h"
#include "Crypto.h"
#include "DecimalText.h"
#include "ExchangeKind.h"

namespace {

constexpr std::string_view kFromName = "From: ";
constexpr std::string_view kToName = "To: ";
constexpr std::string_view kSubjectName = "Subject: ";
constexpr std::string_view kSentName = "Sent: ";
// Enough for any millisecond count of a signed 64-bit number.
constexpr std::size_t kMaxSentDigits = 18;
constexpr std::string_view kBase64Body = "Body: base64";

// Base64 lines joined: the text without its CR LF pairs.
std::string WithoutLineEnds(std::string_view lines) {
  std::string text;
  text.reserve(lines.size());
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find("\r\n", at);
    if (end == std::string_view::npos) end = lines.size();
    text.append(lines.substr(at, end - at));
    at = end + 2;
  }
  return text;
}

// The bytes of a body that is base64 in the lines a chunk mail has, so that a
// sealed chunk is no larger than a plain one; nothing for any other body.
std::optional<std::string> ChunkBytes(const std::string& body) {
  if (body.empty()) return std::nullopt;
  return Base64BytesOfLines(body, kChunkLineLength);
}

std::string HeaderLine(std::string_view name, const std::string& value) {
  return std::string(name) + value + "\r\n";
}

// Decimal digits alone, without sign or leading zero.
std::optional<std::int64_t> SentValue(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxSentDigits || (digits[0] == '0' && digits.size() > 1)) {
    return std::nullopt;
  }
  // Unsigned, so that no sign is taken; 18 digits fit the signed type.
  const std::optional<std::uint64_t> value = ParseDecimal<std::uint64_t>(digits);
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace

std::string SealedText(const SealedContent& content) {
  std::string text = HeaderLine(kFromName, content.from) + HeaderLine(kToName, content.to) +
                     HeaderLine(kSubjectName, content.subject);
  if (content.sent) text += HeaderLine(kSentName, std::to_string(*content.sent));
  std::optional<std::string> chunk = ChunkBytes(content.body);
  if (chunk) text += std::string(kBase64Body) + "\r\n";
  for (const std::string& header : content.headers) text += header + "\r\n";
  text += "\r\n";
  text += chunk ? *chunk : content.body;
  return text;
}

std::optional<SealedContent> ParseSealedText(const std::string& text) {
  const std::size_t headerEnd = text.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return std::nullopt;
  SealedContent content;
  bool from = false;
  bool to = false;
  bool subject = false;
  bool base64Body = false;
  // Each named line once; any other line is an extension header.
  auto take = [](bool& seen, std::string& value, std::string_view line, std::string_view name) {
    if (seen) return false;
    seen = true;
    value = line.substr(name.size());
    return true;
  };
  for (std::size_t at = 0; at < headerEnd + 2;) {
    const std::size_t end = text.find("\r\n", at);
    std::string_view line(text.data() + at, end - at);
    at = end + 2;
    if (line.empty()) return std::nullopt;
    bool fine = true;
    if (line.starts_with(kFromName)) {
      fine = take(from, content.from, line, kFromName);
    } else if (line.starts_with(kToName)) {
      fine = take(to, content.to, line, kToName);
    } else if (line.starts_with(kSubjectName)) {
      fine = take(subject, content.subject, line, kSubjectName);
    } else if (line.starts_with(kSentName)) {
      fine = !content.sent;
      content.sent = SentValue(line.substr(kSentName.size()));
      fine = fine && content.sent;
    } else if (line == kBase64Body) {
      fine = !base64Body;
      base64Body = true;
    } else {
      content.headers.emplace_back(line);
    }
    if (!fine) return std::nullopt;
  }
  if (!from || !to || !subject) return std::nullopt;
  const std::string_view body = std::string_view(text).substr(headerEnd + 4);
  if (base64Body) {
    content.body = Base64Lines(body, kChunkLineLength);
    content.chunkBytes = body;
  } else {
    content.body = body;
  }
  return content;
}

std::optional<std::string> SealBody(const SealedContent& content, const PublicKey& receiver,
                                    const IdentityKey& sender) {
  std::optional<std::string> sealed = SealBox(SealedText(content), receiver, sender.secretKey);
  if (!sealed) return std::nullopt;
  return Base64Lines(*sealed, kChunkLineLength);
}

std::optional<SealedContent> OpenBody(const std::string& wireBody, const PublicKey& sender,
                                      const IdentityKey& receiver) {
  std::optional<std::string> sealed = Base64BytesOfLines(wireBody, kChunkLineLength);
  // Lines of other lengths are base64 too.
  if (!sealed) sealed = Base64Bytes(WithoutLineEnds(wireBody));
  if (!sealed) return std::nullopt;
  std::optional<std::string> text = OpenBox(*sealed, sender, receiver.secretKey);
  if (!text) return std::nullopt;
  return ParseSealedText(*text);
}
