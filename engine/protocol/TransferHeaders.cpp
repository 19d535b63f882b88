/*
 * Writes and reads the one header line that steers a transfer: its offer, the place of a chunk,
 * its end, an acknowledgement or a cancel. The writers pass their parameters through Line, which
 * puts version and id in front; the readers begin with ReadParameters, which checks those two. No
 * parameter names the kind of line, so each reader tells its own by the parameters it finds and
 * returns nothing when one it needs is missing or unreadable. The functions share no state.
 */
#include "TransferHeaders.h"

#include <algorithm>
#include <cctype>

#include "Crypto.h"
#include "DecimalText.h"
#include "TextUtil.h"

namespace {

constexpr std::size_t kMaxIdLength = 64;
constexpr std::size_t kSha256HexLength = 64;

// `rest` must bring its own leading "; ", as Parameter and the literals below do, since nothing is
// put between it and the id.
std::string Line(const std::string& id, const std::string& rest) {
  return "version=" + std::to_string(kTransferVersion) + "; id=" + id + rest;
}

MailHeaders Headers(const std::string& value) { return {{kTransferHeaderName, value}}; }

std::string Parameter(const char* name, std::uint64_t value) {
  return std::string("; ") + name + "=" + std::to_string(value);
}

// name=value pairs between semicolons; nothing when the line is not of a version
// this copy speaks or has no usable id.
std::optional<HeaderParameters> ReadParameters(const MailHeaders& headers) {
  std::optional<std::string> value = FindHeader(headers, kTransferHeaderName);
  if (!value) return std::nullopt;
  HeaderParameters parameters = ReadHeaderParameters(*value);
  const std::string& id = parameters["id"];
  // A missing key reads as an empty string here, so one test covers both missing and empty values.
  if (parameters["version"].empty() || id.empty() || id.size() > kMaxIdLength) return std::nullopt;
  for (char c : id) {
    // The cast is needed because std::isalnum is undefined for a negative char, which a byte above
    // 0x7F can be.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
  }
  return parameters;
}

// Gives nothing both for a missing parameter and for one that is no number; a caller that must
// tell them apart asks contains first, as ReadChunkPlace does for "chunk".
std::optional<std::uint64_t> Number(const HeaderParameters& parameters, const char* name) {
  auto found = parameters.find(name);
  if (found == parameters.end()) return std::nullopt;
  return ParseDecimal<std::uint64_t>(found->second);
}

// The digest comes back in lower case, so that two digests differing in case alone are equal as
// strings.
std::optional<std::string> Sha256Hex(const HeaderParameters& parameters, const char* name) {
  auto found = parameters.find(name);
  if (found == parameters.end() || found->second.size() != kSha256HexLength) return std::nullopt;
  for (char c : found->second) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string hex = found->second;
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace

HeaderParameters ReadHeaderParameters(const std::string& value) {
  HeaderParameters parameters;
  StringArray pairs;
  SplitToken(';', pairs, value);
  for (const std::string& pair : pairs) {
    std::size_t equals = pair.find('=');
    // A piece without "=" is skipped rather than refused. Of a repeated name the last value stays,
    // and a value may itself hold "=", since the first one splits the pair.
    if (equals == std::string::npos) continue;
    parameters[Trim(pair.substr(0, equals))] = Trim(pair.substr(equals + 1));
  }
  return parameters;
}

MailHeaders OfferHeaders(const TransferOffer& offer) {
  std::string rest = Parameter("window", offer.window);
  if (offer.maxChunk) rest += Parameter("max-chunk", *offer.maxChunk);
  // An offset of 0 leaves out all three resume parameters, which ReadOffer takes as a wish for the
  // whole file.
  if (offer.resumeOffset > 0) {
    rest += Parameter("resume-offset", offer.resumeOffset) +
            Parameter("resume-size", offer.resumeSize) + "; resume-sha256=" + offer.resumeSha256;
  }
  return Headers(Line(offer.id, rest));
}

MailHeaders ChunkHeaders(const ChunkPlace& place) {
  return Headers(
      Line(place.id, Parameter("index", place.index) + Parameter("offset", place.offset) +
                         Parameter("length", place.length) + Parameter("size", place.size) +
                         Parameter("start", place.start) +
                         // Today's chunks keep today's line.
                         (place.chunk != kChunkSize ? Parameter("chunk", place.chunk) : "")));
}

MailHeaders EndHeaders(const TransferEnd& end) {
  return Headers(Line(end.id, Parameter("size", end.size) + "; sha256=" + end.sha256));
}

// An ack without an index is for the end of the transfer: index 5 gives "ack=5", no index gives
// "ack=end".
MailHeaders AckHeaders(const TransferAck& ack) {
  return Headers(
      Line(ack.id, "; ack=" + (ack.index ? std::to_string(*ack.index) : std::string("end"))));
}

MailHeaders CancelHeaders(const std::string& id) { return Headers(Line(id, "; cancel=1")); }

std::optional<TransferOffer> ReadOffer(const MailHeaders& headers) {
  std::optional<HeaderParameters> parameters = ReadParameters(headers);
  if (!parameters) return std::nullopt;
  std::optional<std::uint64_t> window = Number(*parameters, "window");
  if (!window || *window == 0) return std::nullopt;
  TransferOffer offer;
  offer.id = (*parameters)["id"];
  // Capped before the cast: otherwise 4294967296 would become 0, a window the test above refuses.
  offer.window = static_cast<std::uint32_t>(std::min<std::uint64_t>(*window, UINT32_MAX));
  // Missing and unreadable sizes both leave maxChunk empty, for which AgreedChunkSize picks
  // kChunkSize.
  offer.maxChunk = Number(*parameters, "max-chunk");
  std::optional<std::uint64_t> offset = Number(*parameters, "resume-offset");
  std::optional<std::uint64_t> size = Number(*parameters, "resume-size");
  std::optional<std::string> sha256 = Sha256Hex(*parameters, "resume-sha256");
  // A resume that cannot be read whole asks for the whole file.
  if (offset && size && sha256 && *offset > 0 && *offset <= *size) {
    offer.resumeOffset = *offset;
    offer.resumeSize = *size;
    offer.resumeSha256 = *sha256;
  }
  return offer;
}

std::optional<ChunkPlace> ReadChunkPlace(const MailHeaders& headers) {
  std::optional<HeaderParameters> parameters = ReadParameters(headers);
  if (!parameters) return std::nullopt;
  std::optional<std::uint64_t> index = Number(*parameters, "index");
  std::optional<std::uint64_t> offset = Number(*parameters, "offset");
  std::optional<std::uint64_t> length = Number(*parameters, "length");
  std::optional<std::uint64_t> size = Number(*parameters, "size");
  std::optional<std::uint64_t> start = Number(*parameters, "start");
  // ChunkHeaders leaves out a size of kChunkSize, so a missing "chunk" means just that; one that
  // is there but unreadable makes the whole place invalid.
  const std::optional<std::uint64_t> chunk =
      parameters->contains("chunk") ? Number(*parameters, "chunk") : kChunkSize;
  if (!index || !offset || !length || !size || !start || !chunk) return std::nullopt;
  // A place outside the file is no place.
  if (*offset > *size || *length > *size - *offset || *start > *size) return std::nullopt;
  return ChunkPlace{(*parameters)["id"], *index, *offset, *length, *size, *start, *chunk};
}

std::optional<TransferEnd> ReadTransferEnd(const MailHeaders& headers) {
  std::optional<HeaderParameters> parameters = ReadParameters(headers);
  // A chunk's line has a size as well; its "index" marks it as no end.
  if (!parameters || parameters->contains("index")) return std::nullopt;
  std::optional<std::uint64_t> size = Number(*parameters, "size");
  std::optional<std::string> sha256 = Sha256Hex(*parameters, "sha256");
  if (!size || !sha256) return std::nullopt;
  return TransferEnd{(*parameters)["id"], *size, *sha256};
}

std::optional<TransferAck> ReadTransferAck(const MailHeaders& headers) {
  std::optional<HeaderParameters> parameters = ReadParameters(headers);
  if (!parameters) return std::nullopt;
  const std::string& ack = (*parameters)["ack"];
  // The word is tested before the number, because "end" is no decimal and would otherwise be
  // refused.
  if (ack == "end") return TransferAck{(*parameters)["id"], std::nullopt};
  std::optional<std::uint64_t> index = Number(*parameters, "ack");
  if (!index) return std::nullopt;
  return TransferAck{(*parameters)["id"], *index};
}

std::optional<std::string> ReadCancelledId(const MailHeaders& headers) {
  std::optional<HeaderParameters> parameters = ReadParameters(headers);
  if (!parameters || (*parameters)["cancel"] != "1") return std::nullopt;
  return (*parameters)["id"];
}

// Looks for the line without reading it, so it is true even for a line that the readers above
// refuse.
bool HasTransferHeader(const MailHeaders& headers) {
  return FindHeader(headers, kTransferHeaderName).has_value();
}

// Hex digits keep the id within the characters that ReadParameters accepts.
std::string NewTransferId() {
  // From the system's random source: a guessed id would let a stranger's chunks in.
  return RandomHex(16);
}
