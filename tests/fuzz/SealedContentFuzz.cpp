// The text inside an opened seal and the body of a key offer: any bytes. What
// reads as a content is written back to the same content; a body that reads as
// a chunk's base64 lines may come back with its bytes beside it, which must be
// those lines' bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Base64.h"
#include "ExchangeKind.h"
#include "FuzzCheck.h"
#include "KeyOfferBody.h"
#include "SealedMail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (std::optional<SealedContent> content = ParseSealedText(text)) {
    for (const std::string& header : content->headers) {
      Require(header.find("\r\n") == std::string::npos, "a header is one line");
    }
    std::optional<SealedContent> again = ParseSealedText(SealedText(*content));
    Require(again.has_value(), "a content written reads again");
    Require(again->chunkBytes.empty() ||
                Base64Lines(again->chunkBytes, kChunkLineLength) == again->body,
            "a chunk's bytes are its body");
    again->chunkBytes = content->chunkBytes;
    Require(again == content, "a content reads back as written");
  }
  if (std::optional<KeyOfferBody> offer = ParseKeyOffer(text)) {
    Require(ParseKeyOffer(KeyOfferText(*offer))->key == offer->key, "an offer reads back");
  }
  return 0;
}
