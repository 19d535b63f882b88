#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An owned block of bytes; small contents live in the object itself.
class ByteBuffer {
 public:
  static constexpr std::int32_t kInlineSize = 1024;

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  virtual ~ByteBuffer();

  // Drops the contents and provides n zero bytes at data.
  virtual bool Allocate(std::int32_t n);
  void Free();

  std::int32_t size = 0;
  unsigned char* data = nullptr;

 private:
  unsigned char inline_[kInlineSize] = {};
};

// RFC 4648 base64 without line breaks; the text is zero-terminated at out.data.
void Base64Encode(ByteBuffer& out, const ByteBuffer& in);
void Base64Decode(ByteBuffer& out, const ByteBuffer& in);

// The same over strings: the base64 text of the bytes, and the bytes of a
// canonical text (exactly what Base64Text writes for them), else nothing.
std::string Base64Text(std::string_view bytes);
std::optional<std::string> Base64Bytes(std::string_view text);
