#pragma once

#include <string>

#include "ExchangeMail.h"
#include "OwnerMail.h"

// The mail of one chunk as an owner sends it to `requester`: base64 in lines
// under the MIME lines, with the extension's lines when the chunk has a transfer id.
ExchangeMail ChunkMail(const std::string& requester, const OwnerChunk& chunk);
