#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "MailHeaders.h"
#include "Text.h"

// The six kinds of exchange mail, told apart by their Subject alone, and the
// offer of a public key, which only copies that seal their exchanges send.
enum class ExchangeKind { Chat, Request, FileInfo, FileRequest, FileData, FileRecv, KeyOffer };

// The kind's Subject marker line.
const std::string& SubjectMarker(ExchangeKind kind);

// The markers of every kind, in the order of ExchangeKind.
StringArray AllSubjectMarkers();

// Whether the body travels as ISO-2022-JP; file chunks go out byte for byte.
bool ConvertsBody(ExchangeKind kind);

inline constexpr const char* kRequestBody = "hello";
inline constexpr const char* kFileInfoHead = "world";
inline constexpr const char* kFileRecvBody = "RECV";

// Bytes of file data per chunk; a multiple of 3, so chunk texts join into one base64 text.
inline constexpr std::size_t kChunkSize = 786432;
// MIME's line length for base64 bodies; keeps chunk mails within the SMTP line limit.
inline constexpr std::size_t kChunkLineLength = 76;

// The three MIME header lines that follow the Subject of a chunk mail.
MailHeaders ChunkMimeHeaders();

// Base64 text in lines of kChunkLineLength characters joined by CR LF.
std::string BreakIntoLines(std::string_view text);

// A received chunk body without CR, LF, "!" and blanks, as it is stored.
std::string NormaliseChunkBody(std::string_view body);

// Non-empty, none of "\", "/", ":" and the zero byte, and neither "." nor "..": safe as one
// path component.
bool IsPlainFileName(std::string_view name);
