#include "Base64.h"

#include <cstdint>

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

// Writes the text of n bytes at dst, without an ending zero; returns its end.
char* EncodeInto(const unsigned char* src, std::int64_t n, char* dst) {
  std::int64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (unsigned{src[i]} << 16) | (unsigned{src[i + 1]} << 8) | src[i + 2];
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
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
  for (std::int64_t start = 0; start < n; start += 4) {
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

std::optional<std::string> Base64Bytes(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  // Canonical: "=" only as the padding of the last group, no bits set in what
  // the padding leaves over, and nothing outside the alphabet, which would end
  // its group short.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const unsigned char last =
      kDecode.value[static_cast<unsigned char>(text[text.size() - padding - 1])];
  if ((padding == 2 && (last & 0x0F) != 0) || (padding == 1 && (last & 0x03) != 0)) {
    return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  auto* start = reinterpret_cast<unsigned char*>(bytes.data());
  const unsigned char* end = DecodeInto(reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<std::int64_t>(text.size()), start);
  if (static_cast<std::size_t>(end - start) != bytes.size() - padding) return std::nullopt;
  bytes.resize(bytes.size() - padding);
  return bytes;
}
