#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ExchangeKind.h"
#include "MailHeaders.h"

// One exchange mail as the engine sends and takes it, read from the mail text
// once below the mail seam. The body is program text (Shift_JIS); what the
// wire makes of it is the transport's business.
struct ExchangeMail {
  ExchangeKind kind = ExchangeKind::Chat;
  // The sender: on a fetch the address in the From line's angle brackets; a
  // send always goes from the account's own address.
  std::string from;
  // The receiver: on a fetch the account whose mailbox held the mail.
  std::string to;
  // The lines after the Subject: on a send all of them, in this order; on a
  // fetch the extensions' lines (IsExtensionHeader), which are all the engine reads.
  MailHeaders headers;
  std::string body;
  // On a fetch, ms since 1970 UTC when the sender says it sent the mail: a
  // sealed mail's stamp.
  std::optional<std::int64_t> sent = std::nullopt;
  // On a fetch of a sealed mail whose body is base64 (a chunk's): the bytes as
  // the seal held them, which the body gives too, so that a chunk is not
  // decoded again; else empty.
  std::string chunkBytes = {};
  bool operator==(const ExchangeMail&) const = default;
};

using ExchangeMails = std::vector<ExchangeMail>;
// The mails of one fetch: every kind asked for has its entry, in mailbox order.
using MailsByKind = std::map<ExchangeKind, ExchangeMails>;

// The program's own header lines ("X-Quillcourier-..."): a copy without the
// extensions passes them over, and sealing carries them inside the seal.
bool IsExtensionHeader(const MailHeader& header);

// The body as it travels: ISO-2022-JP for every kind but file chunks, which
// go byte for byte; and back.
std::string BodyOnWire(ExchangeKind kind, std::string body);
std::string BodyFromWire(ExchangeKind kind, std::string wireBody);

// A mail text as the POP3 client returns it, taken from the mailbox of
// `account` in a fetch of `kind`.
ExchangeMail ReadFetchedMail(ExchangeKind kind, const std::string& text,
                             const std::string& account);
