/*
 * Provides zeroed storage that Allocate replaces on each call: up to kInlineSize bytes come from
 * the object itself, more from the heap, so 1024 bytes need no heap block and 1025 do.
 */
#include "ByteBuffer.h"

#include <cstring>
#include <new>

ByteBuffer::~ByteBuffer() { Free(); }

bool ByteBuffer::Allocate(std::int32_t n) {
  Free();
  size = n;
  if (n < 0) return false;
  if (n <= kInlineSize) {
    data = inline_;
  } else {
    data = new (std::nothrow) unsigned char[static_cast<std::size_t>(n)];
    if (data == nullptr) return false;
  }
  std::memset(data, 0, static_cast<std::size_t>(n));
  return true;
}

void ByteBuffer::Free() {
  if (data != nullptr && data != inline_) {
    delete[] data;
    data = nullptr;
  }
}
