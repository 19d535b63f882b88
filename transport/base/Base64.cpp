#include "Base64.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kInvalid = 0xFF;

struct DecodeTable {
  unsigned char value[256];
  constexpr DecodeTable() : value() {
    for (auto& v : value) v = kInvalid;
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
};
constexpr DecodeTable kDecode;

// Each character's six bits in their place in a group of four, or a bit above
// the group's 24 for one outside the alphabet: a group is the OR of four looks.
constexpr std::uint32_t kOutsideGroup = 1u << 24;
struct GroupTable {
  std::uint32_t at[4][256];
  constexpr GroupTable() : at() {
    for (int place = 0; place < 4; ++place) {
      for (int c = 0; c < 256; ++c) {
        const unsigned char v = kDecode.value[c];
        at[place][c] = v == kInvalid ? kOutsideGroup : std::uint32_t{v} << (18 - 6 * place);
      }
    }
  }
};
constexpr GroupTable kGroup;

// The two characters of every 12 bits.
struct PairTable {
  char pair[4096][2];
  constexpr PairTable() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kAlphabet[v >> 6];
      pair[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

// Writes the text of n bytes at dst, without an ending zero; returns its end.
char* EncodeInto(const unsigned char* src, std::int64_t n, char* dst) {
  std::int64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (unsigned{src[i]} << 16) | (unsigned{src[i + 1]} << 8) | src[i + 2];
    std::memcpy(dst, kPairs.pair[v >> 12], 2);
    std::memcpy(dst + 2, kPairs.pair[v & 0xFFF], 2);
    dst += 4;
  }
  if (n - i == 1) {
    unsigned v = unsigned{src[i]} << 16;
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = '=';
    dst[3] = '=';
    dst += 4;
  } else if (n - i == 2) {
    unsigned v = (unsigned{src[i]} << 16) | (unsigned{src[i + 1]} << 8);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = '=';
    dst += 4;
  }
  return dst;
}

// Writes the bytes of n characters at dst; returns their end.
unsigned char* DecodeInto(const unsigned char* src, std::int64_t n, unsigned char* dst) {
  std::int64_t start = 0;
  // Whole groups of the alphabet, nearly all of any text, one step each; the
  // first other group and all after it take the rules below.
  for (; start + 4 <= n; start += 4) {
    const std::uint32_t bits = kGroup.at[0][src[start]] | kGroup.at[1][src[start + 1]] |
                               kGroup.at[2][src[start + 2]] | kGroup.at[3][src[start + 3]];
    if ((bits & kOutsideGroup) != 0) break;
    dst[0] = static_cast<unsigned char>(bits >> 16);
    dst[1] = static_cast<unsigned char>(bits >> 8);
    dst[2] = static_cast<unsigned char>(bits);
    dst += 3;
  }
  for (; start < n; start += 4) {
    const std::int64_t available = n - start < 4 ? n - start : 4;
    unsigned char v[4] = {kInvalid, kInvalid, kInvalid, kInvalid};
    for (std::int64_t k = 0; k < available; ++k) v[k] = kDecode.value[src[start + k]];
    if ((v[0] | v[1] | v[2] | v[3]) < 64) {
      unsigned bits =
          (unsigned{v[0]} << 18) | (unsigned{v[1]} << 12) | (unsigned{v[2]} << 6) | v[3];
      dst[0] = static_cast<unsigned char>(bits >> 16);
      dst[1] = static_cast<unsigned char>(bits >> 8);
      dst[2] = static_cast<unsigned char>(bits);
      dst += 3;
      continue;
    }
    // The first character outside the alphabet ends the group.
    int valid = 0;
    while (valid < 4 && v[valid] < 64) ++valid;
    unsigned bits = 0;
    for (int k = 0; k < valid; ++k) bits |= unsigned{v[k]} << (18 - 6 * k);
    for (int k = 0; k < valid - 1; ++k) *dst++ = static_cast<unsigned char>(bits >> (16 - 8 * k));
  }
  return dst;
}

// Decodes a canonical text at dst ("=" only as the padding of the last group,
// no bits set in what the padding leaves over, nothing outside the alphabet,
// which would end its group short); its end, or nothing for any other text.
unsigned char* CanonicalInto(std::string_view text, unsigned char* dst) {
  if (text.size() % 4 != 0) return nullptr;
  if (text.empty()) return dst;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const unsigned char last =
      kDecode.value[static_cast<unsigned char>(text[text.size() - padding - 1])];
  if ((padding == 2 && (last & 0x0F) != 0) || (padding == 1 && (last & 0x03) != 0)) {
    return nullptr;
  }
  unsigned char* end = DecodeInto(reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<std::int64_t>(text.size()), dst);
  if (static_cast<std::size_t>(end - dst) != text.size() / 4 * 3 - padding) return nullptr;
  return end;
}

}  // namespace

void Base64Encode(ByteBuffer& out, const ByteBuffer& in) {
  const std::int64_t n = in.size;
  // 1.5 n bytes hold the text and its ending zero; inputs of up to 16 bytes,
  // for which they do not, fall within the inline storage.
  if (!out.Allocate(static_cast<std::int32_t>(n * 3 / 2))) return;
  *EncodeInto(in.data, n, reinterpret_cast<char*>(out.data)) = '\0';
}

void Base64Decode(ByteBuffer& out, const ByteBuffer& in) {
  const std::int32_t n = in.size;
  out.Allocate(n);
  if (n <= 0 || out.data == nullptr) {
    out.size = 0;
    return;
  }
  out.size = static_cast<std::int32_t>(DecodeInto(in.data, n, out.data) - out.data);
}

std::string Base64Text(std::string_view bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  EncodeInto(reinterpret_cast<const unsigned char*>(bytes.data()),
             static_cast<std::int64_t>(bytes.size()), text.data());
  return text;
}

std::string Base64Lines(std::string_view bytes, std::size_t lineLength) {
  const std::size_t textLength = (bytes.size() + 2) / 3 * 4;
  const std::size_t lines = (textLength + lineLength - 1) / lineLength;
  std::string text(textLength + (lines > 0 ? 2 * (lines - 1) : 0), '\0');
  const std::size_t lineBytes = lineLength / 4 * 3;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  char* at = text.data();
  for (std::size_t from = 0; from < bytes.size(); from += lineBytes) {
    if (from > 0) {
      *at++ = '\r';
      *at++ = '\n';
    }
    at = EncodeInto(src + from, static_cast<std::int64_t>(std::min(lineBytes, bytes.size() - from)),
                    at);
  }
  return text;
}

std::optional<std::string> Base64Bytes(std::string_view text) {
  std::string bytes(text.size() / 4 * 3, '\0');
  auto* start = reinterpret_cast<unsigned char*>(bytes.data());
  const unsigned char* end = CanonicalInto(text, start);
  if (end == nullptr) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(end - start));
  return bytes;
}

std::optional<std::string> Base64BytesOfLines(std::string_view lines, std::size_t lineLength) {
  std::string bytes(lines.size() / 4 * 3, '\0');
  auto* start = reinterpret_cast<unsigned char*>(bytes.data());
  unsigned char* at = start;
  for (std::size_t from = 0;;) {
    const std::string_view line = lines.substr(from, lineLength);
    from += line.size();
    if (from == lines.size()) {
      at = CanonicalInto(line, at);
      if (at == nullptr) return std::nullopt;
      break;
    }
    if (line.size() != lineLength || lines.compare(from, 2, "\r\n") != 0) return std::nullopt;
    from += 2;
    if (from == lines.size()) return std::nullopt;
    // A line before the last is whole groups of the alphabet: anything else decodes shorter.
    unsigned char* end = DecodeInto(reinterpret_cast<const unsigned char*>(line.data()),
                                    static_cast<std::int64_t>(line.size()), at);
    if (static_cast<std::size_t>(end - at) != lineLength / 4 * 3) return std::nullopt;
    at = end;
  }
  bytes.resize(static_cast<std::size_t>(at - start));
  return bytes;
}
