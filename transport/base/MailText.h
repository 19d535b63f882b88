#pragma once

#include <string>

// The parts of a mail text as POP3 hands it over (header, CR LF CR LF, body,
// CR LF . CR LF), and the dot-stuffing SMTP needs for a body.
std::string GetHeader(const std::string& mail);
std::string GetBody(const std::string& mail);
std::string GetFrom(const std::string& mail);
std::string GetHeaderValue(const std::string& text, const std::string& name);
// Doubles the period that begins the text and each line after a CR LF, so
// that no body line can end the mail data; GetBody undoes it.
std::string StuffDots(const std::string& body);
