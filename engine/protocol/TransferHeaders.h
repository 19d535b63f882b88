#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ExchangeKind.h"
#include "MailHeaders.h"

// The transfer extension's header lines, the one place that writes and reads
// them. Every mail of the extension carries one line
//   X-Quillcourier-Transfer: version=1; id=<transfer id>; <name>=<value>; ...
// whose parameters depend on the kind (README, "Transfer extension"). A copy
// that does not speak the extension reads only Subject, From and the body,
// so the line changes nothing for it.
inline constexpr const char* kTransferHeaderName = "X-Quillcourier-Transfer";
inline constexpr std::uint32_t kTransferVersion = 1;

// What a FileRequest offers: the extension, the asker's window, and, when the
// asker keeps the first `resumeOffset` bytes of a file of `resumeSize` bytes
// whose SHA-256 is `resumeSha256`, the wish to get only the rest.
struct TransferOffer {
  std::string id;
  std::uint32_t window = 1;
  std::uint64_t resumeOffset = 0;  // 0: the whole file
  std::uint64_t resumeSize = 0;
  std::string resumeSha256;
  // The largest chunk the asker takes (ChunkSizes.h); none from a copy that
  // offers none, which gets chunks of kChunkSize.
  std::optional<std::uint64_t> maxChunk = std::nullopt;
  bool operator==(const TransferOffer&) const = default;
};

// A chunk mail: bytes [offset, offset + length) of a file of `size` bytes, in
// chunks of `chunk` bytes; the transfer sends the file from `start` on (the
// resume offset in whole chunks, or 0 when the owner's file is no longer the
// one whose start the asker keeps).
struct ChunkPlace {
  std::string id;
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t size = 0;
  std::uint64_t start = 0;
  std::uint64_t chunk = kChunkSize;  // the plain exchange's unless agreed
  bool operator==(const ChunkPlace&) const = default;
};

// The end mark: the file's size and SHA-256 (lower-case hex).
struct TransferEnd {
  std::string id;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const TransferEnd&) const = default;
};

// A FileRecv: the chunk it acknowledges, or the end mark when none.
struct TransferAck {
  std::string id;
  std::optional<std::uint64_t> index;
  bool operator==(const TransferAck&) const = default;
};

MailHeaders OfferHeaders(const TransferOffer& offer);
MailHeaders ChunkHeaders(const ChunkPlace& place);
MailHeaders EndHeaders(const TransferEnd& end);
MailHeaders AckHeaders(const TransferAck& ack);
// A FileRecv that tells the owner the asker gave the transfer up.
MailHeaders CancelHeaders(const std::string& id);

// Read from the header lines of a mail; nothing when they hold no such line,
// or one that is not of this kind or cannot be read.
std::optional<TransferOffer> ReadOffer(const MailHeaders& headers);
std::optional<ChunkPlace> ReadChunkPlace(const MailHeaders& headers);
std::optional<TransferEnd> ReadTransferEnd(const MailHeaders& headers);
std::optional<TransferAck> ReadTransferAck(const MailHeaders& headers);
// The id of the transfer a FileRecv gives up.
std::optional<std::string> ReadCancelledId(const MailHeaders& headers);
// Whether the lines hold the extension's line at all.
bool HasTransferHeader(const MailHeaders& headers);

// The `name=value` pairs between the semicolons of an extension line, both
// without blanks at their ends; parts without '=' are passed over.
using HeaderParameters = std::map<std::string, std::string>;
HeaderParameters ReadHeaderParameters(const std::string& value);

// A new transfer id: 32 hex digits.
std::string NewTransferId();
