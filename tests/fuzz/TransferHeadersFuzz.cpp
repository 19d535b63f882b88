// The transfer extension's header lines of any mail text as fetched: what is read is a
// place inside the file, and what is written reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ExchangeMail.h"
#include "FileListDates.h"
#include "FuzzCheck.h"
#include "TransferHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const MailHeaders headers = ReadFetchedMail(ExchangeKind::FileData, text, "a@quill.test").headers;
  if (std::optional<ChunkPlace> place = ReadChunkPlace(headers)) {
    Require(place->offset <= place->size && place->length <= place->size - place->offset &&
                place->start <= place->size,
            "a chunk's place lies inside its file");
    Require(ReadChunkPlace(ChunkHeaders(*place)) == place, "a place reads back");
  }
  if (std::optional<TransferOffer> offer = ReadOffer(headers)) {
    Require(offer->window > 0, "an offer has a window");
    Require(offer->resumeOffset <= offer->resumeSize, "a resume lies inside its file");
    Require(ReadOffer(OfferHeaders(*offer)) == offer, "an offer reads back");
  }
  if (std::optional<TransferEnd> end = ReadTransferEnd(headers)) {
    Require(end->sha256.size() == 64, "an end mark has a whole SHA-256");
    Require(ReadTransferEnd(EndHeaders(*end)) == end, "an end mark reads back");
  }
  if (std::optional<TransferAck> ack = ReadTransferAck(headers)) {
    Require(ReadTransferAck(AckHeaders(*ack)) == ack, "an acknowledgement reads back");
  }
  if (std::optional<std::string> id = ReadCancelledId(headers)) {
    Require(ReadCancelledId(CancelHeaders(*id)) == id, "a cancel reads back");
  }
  // One date per comma and one more: the count of a text whose only commas part dates.
  const std::size_t entries = 1 + static_cast<std::size_t>(std::ranges::count(text, ','));
  if (std::optional<FileDates> dates = ReadFileDates(headers, entries)) {
    Require(dates->size() == entries, "one date for each entry");
    Require(ReadFileDates(FileDatesHeaders(*dates), entries) == dates, "dates read back");
  }
  return 0;
}
