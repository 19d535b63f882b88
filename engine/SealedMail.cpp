/*
 * Turns the content of one mail into a single base64 text and back. SealBody writes the names, the
 * other header lines, a blank line and the body as one text, encrypts it with libsodium's
 * crypto_box and puts the random nonce in front; OpenBody undoes these steps in reverse and gives
 * nothing when one fails. A body that is itself base64 in chunk lines is sealed as raw bytes,
 * under a marker line that tells OpenBody to rebuild the same characters.
 */
#include "SealedMail.h"

#include "ExchangeKind.h"

namespace {

constexpr std::string_view kFromName = "From: ";
constexpr std::string_view kToName = "To: ";
constexpr std::string_view kSubjectName = "Subject: ";
constexpr std::string_view kBase64Body = "Body: base64";

std::string ToBase64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

// Strict standard base64, line ends and blanks ignored.
std::optional<std::string> FromBase64(std::string_view text) {
  // Room enough for any valid text: 8 characters give 9 bytes where at most 6 are needed.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // the end has to be compared too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), "\r\n ", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The bytes of a body that is base64 in the lines a chunk mail has, so that a
// sealed chunk is no larger than a plain one; nothing for any other body.
std::optional<std::string> ChunkBytes(const std::string& body) {
  if (body.empty()) return std::nullopt;
  std::optional<std::string> bytes = FromBase64(body);
  if (!bytes) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
  // OpenBody rebuilds the body in just this way, so the result must be the very same text; base64
  // with other line breaks is sealed as text instead.
  if (BreakIntoLines(ToBase64(data, bytes->size())) != body) return std::nullopt;
  return bytes;
}

std::string HeaderLine(std::string_view name, const std::string& value) {
  return std::string(name) + value + "\r\n";
}

}  // namespace

std::optional<std::string> SealBody(const SealedContent& content, const PublicKey& receiver,
                     const IdentityKey& sender) {
  std::string text = HeaderLine(kFromName, content.from) + HeaderLine(kToName, content.to) +
                     HeaderLine(kSubjectName, content.subject);
  // 300 raw bytes are 400 characters of base64; sealing those characters would encode them again
  // into 536 or more.
  std::optional<std::string> chunk = ChunkBytes(content.body);
  if (chunk) text += std::string(kBase64Body) + "\r\n";
  for (const std::string& header : content.headers) text += header + "\r\n";
  text += "\r\n";
  text += chunk ? *chunk : content.body;

  // Nonce, authentication code and ciphertext share one buffer: 100 bytes of text make 24 + 16 +
  // 100 = 140, which is 188 characters of base64 before line breaks.
  std::string sealed(crypto_box_NONCEBYTES + crypto_box_MACBYTES + text.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // The same two keys seal each mail of this pair, so the nonce must differ from mail to mail.
  randombytes_buf(out, crypto_box_NONCEBYTES);
  // A receiver key of low order gives no shared secret.
  if (crypto_box_easy(out + crypto_box_NONCEBYTES,
                      reinterpret_cast<const unsigned char*>(text.data()), text.size(), out,
                      receiver.data(), sender.secretKey.data()) != 0) {
    return std::nullopt;
  }
  return BreakIntoLines(ToBase64(out, sealed.size()));
}

std::optional<OpenedBody> OpenBody(const std::string& wireBody, const PublicKey& sender,
                                   const IdentityKey& receiver) {
  std::optional<std::string> sealed = FromBase64(wireBody);
  // Anything shorter than nonce and code together would make the size of the text below wrap
  // around.
  if (!sealed || sealed->size() < crypto_box_NONCEBYTES + crypto_box_MACBYTES) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed->data());
  std::string text(sealed->size() - crypto_box_NONCEBYTES - crypto_box_MACBYTES, '\0');
  if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(text.data()),
                           in + crypto_box_NONCEBYTES, sealed->size() - crypto_box_NONCEBYTES, in,
                           sender.data(), receiver.secretKey.data()) != 0) {
    return std::nullopt;
  }
  OpenedBody opened;
  opened.nonce = sealed->substr(0, crypto_box_NONCEBYTES);
  const std::size_t headerEnd = text.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return std::nullopt;
  bool base64Body = false;
  int required = 0;
  // The bound takes in the line end of the last header but not the blank line: for "To: b" alone,
  // headerEnd is 5, the line is read at 0 and the loop stops at 7.
  for (std::size_t at = 0; at < headerEnd + 2;) {
    const std::size_t end = text.find("\r\n", at);
    std::string_view line(text.data() + at, end - at);
    at = end + 2;
    if (line.starts_with(kFromName)) {
      opened.content.from = line.substr(kFromName.size());
      ++required;
    } else if (line.starts_with(kToName)) {
      opened.content.to = line.substr(kToName.size());
      ++required;
    } else if (line.starts_with(kSubjectName)) {
      opened.content.subject = line.substr(kSubjectName.size());
      ++required;
    } else if (line == kBase64Body) {
      base64Body = true;
    } else {
      opened.content.headers.emplace_back(line);
    }
  }
  if (required != 3) return std::nullopt;
  std::string body = text.substr(headerEnd + 4);
  if (base64Body) {
    body = BreakIntoLines(ToBase64(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  }
  opened.content.body = std::move(body);
  return opened;
}
