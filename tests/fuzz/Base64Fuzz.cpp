// Base64: the decoder takes any bytes, and any bytes survive encode then decode;
// the strict readers take nothing but canonical text, whole or in lines.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Base64.h"
#include "ByteBuffer.h"
#include "FuzzCheck.h"

namespace {

void Fill(ByteBuffer& buffer, const void* data, std::size_t size) {
  buffer.Allocate(static_cast<std::int32_t>(size));
  if (size > 0) std::memcpy(buffer.data, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteBuffer input;
  Fill(input, data, size);

  ByteBuffer decoded;
  Base64Decode(decoded, input);
  Require(decoded.size >= 0 && static_cast<std::size_t>(decoded.size) <= size / 4 * 3 + 2,
          "four characters give at most three bytes");

  ByteBuffer encoded;
  Base64Encode(encoded, input);
  const std::size_t length = (size + 2) / 3 * 4;
  const char* text = reinterpret_cast<const char*>(encoded.data);
  Require(std::strlen(text) == length, "the text has four characters per three bytes");
  ByteBuffer textOnly;
  Fill(textOnly, text, length);
  ByteBuffer back;
  Base64Decode(back, textOnly);
  Require(static_cast<std::size_t>(back.size) == size && std::memcmp(back.data, data, size) == 0,
          "bytes survive encoding and decoding");

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Require(Base64Bytes(Base64Text(bytes)) == std::string(bytes), "canonical text reads back");
  if (std::optional<std::string> read = Base64Bytes(bytes)) {
    Require(Base64Text(*read) == bytes, "only the canonical text of its bytes is read");
  }
  // Lines of a mail body: 76 characters, and 8 so that short inputs span several.
  for (std::size_t lineLength : {std::size_t{76}, std::size_t{8}}) {
    Require(Base64BytesOfLines(Base64Lines(bytes, lineLength), lineLength) == std::string(bytes),
            "bytes survive lines");
    if (std::optional<std::string> read = Base64BytesOfLines(bytes, lineLength)) {
      Require(Base64Lines(*read, lineLength) == bytes, "only exactly such lines are read");
    }
  }
  return 0;
}
