/*
 * Formats a status code into the exception's own buffer: 5 reads "Nodeleaf error 0x00000005".
 */
#include <cstdio>

#include "nodeleaf/Dom.h"

DomError::DomError(std::uint32_t status) : status_(status) {
  std::snprintf(text_, sizeof text_, "Nodeleaf error 0x%08X", static_cast<unsigned>(status));
}

DomError::~DomError() = default;

const char* DomError::what() const noexcept { return text_; }
