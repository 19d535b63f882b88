#pragma once

#include <string>
#include <string_view>

#include "MailHeaders.h"

// The parts of a mail text as POP3 hands it over (header, CR LF CR LF, body,
// CR LF . CR LF), and the dot-stuffing SMTP needs for a body.
std::string GetHeader(const std::string& mail);
std::string GetBody(const std::string& mail);
std::string GetFrom(const std::string& mail);
std::string GetHeaderValue(const std::string& text, const std::string& name);
// The header lines of `lines` (a header block after its status line, CR LF
// between lines): a line folded by a server is joined again (RFC 5322
// unfolding), and the value starts after the blanks that follow the colon.
// A line without a colon is none.
MailHeaders ReadHeaderLines(std::string_view lines);

// Doubles the period that begins the text and each line after a CR LF, so
// that no body line can end the mail data; GetBody undoes it.
std::string StuffDots(const std::string& body);
