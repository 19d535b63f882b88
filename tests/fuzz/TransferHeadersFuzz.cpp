// The transfer extension's header line in any mail text: what is read is a
// place inside the file, and what is written reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "TransferHeaders.h"

namespace {

std::string MailOf(const MailHeaders& headers) {
  return "+OK\r\n" + headers.at(0).name + ": " + headers.at(0).value + "\r\n\r\n\r\n.\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string mail(reinterpret_cast<const char*>(data), size);
  if (std::optional<ChunkPlace> place = ReadChunkPlace(mail)) {
    Require(place->offset <= place->size && place->length <= place->size - place->offset &&
                place->start <= place->size,
            "a chunk's place lies inside its file");
    Require(ReadChunkPlace(MailOf(ChunkHeaders(*place))) == place, "a place reads back");
  }
  if (std::optional<TransferOffer> offer = ReadOffer(mail)) {
    Require(offer->window > 0, "an offer has a window");
    Require(offer->resumeOffset <= offer->resumeSize, "a resume lies inside its file");
    Require(ReadOffer(MailOf(OfferHeaders(*offer))) == offer, "an offer reads back");
  }
  if (std::optional<TransferEnd> end = ReadTransferEnd(mail)) {
    Require(end->sha256.size() == 64, "an end mark has a whole SHA-256");
    Require(ReadTransferEnd(MailOf(EndHeaders(*end))) == end, "an end mark reads back");
  }
  if (std::optional<TransferAck> ack = ReadTransferAck(mail)) {
    Require(ReadTransferAck(MailOf(AckHeaders(*ack))) == ack, "an acknowledgement reads back");
  }
  if (std::optional<std::string> id = ReadCancelledId(mail)) {
    Require(ReadCancelledId(MailOf(CancelHeaders(*id))) == id, "a cancel reads back");
  }
  return 0;
}
