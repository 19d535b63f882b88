/*
 * Builds the mail for one file chunk: the MIME headers first, the transfer's headers after them if
 * it has an id, and the bytes as base64 lines.
 */
#include "ChunkMail.h"

#include <algorithm>
#include <iterator>

#include "Base64.h"
#include "ExchangeKind.h"

ExchangeMail ChunkMail(const std::string& requester, const OwnerChunk& chunk) {
  MailHeaders headers = ChunkMimeHeaders();
  if (!chunk.place.id.empty())
    std::ranges::copy(ChunkHeaders(chunk.place), std::back_inserter(headers));
  return {ExchangeKind::FileData,
          {},
          requester,
          std::move(headers),
          Base64Lines(chunk.bytes, kChunkLineLength)};
}
