#pragma once

#include <cstdint>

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
