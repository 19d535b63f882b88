#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ByteBuffer.h"

// The program's one base64 codec: RFC 4648 with the MIME alphabet and "="
// padding, line breaks only in the lines below. Every base64 text of the program (file chunks,
// sealed bodies, SMTP logins, stored passwords, key texts) goes through it.

// Over buffers: the text is zero-terminated at out.data.
void Base64Encode(ByteBuffer& out, const ByteBuffer& in);
void Base64Decode(ByteBuffer& out, const ByteBuffer& in);

// The same over strings: the base64 text of the bytes, and the bytes of a
// canonical text (exactly what Base64Text writes for them), else nothing.
std::string Base64Text(std::string_view bytes);
std::optional<std::string> Base64Bytes(std::string_view text);

// The same in lines of `lineLength` characters (a multiple of 4) joined by
// CR LF, none after the last, as mail bodies carry it; and the bytes of
// exactly such lines of a canonical text, else nothing.
std::string Base64Lines(std::string_view bytes, std::size_t lineLength);
std::optional<std::string> Base64BytesOfLines(std::string_view lines, std::size_t lineLength);
