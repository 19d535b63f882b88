#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "MailHeaders.h"

// The files' modification times beside a file list, between copies that speak
// the transfer extension. The asker's Request carries
//   X-Quillcourier-List: version=1; dates=1
// and the owner's FileInfo then carries one or more lines
//   X-Quillcourier-List: version=1; mtimes=<seconds since the epoch>,<...>
// whose times, line after line, belong to the body's entries in their order.
// The bodies stay those of the plain exchange (README, "Transfer extension").
inline constexpr const char* kFileListHeaderName = "X-Quillcourier-List";

// Every line, its name included, within the 998 octets a mail line may take;
// so many lines at most: a longer list goes without dates.
inline constexpr std::size_t kMaxDatesLineLength = 998;
inline constexpr std::size_t kMaxDatesLines = 64;

using FileDates = std::vector<std::int64_t>;

MailHeaders DatesWishHeaders();
bool WishesDates(const MailHeaders& headers);

// The lines of `dates`; none when they take more than kMaxDatesLines.
MailHeaders FileDatesHeaders(const FileDates& dates);
// The dates of a list of `entries` files; nothing when the lines are missing,
// cannot be read, are too long or too many, or hold another number of dates.
std::optional<FileDates> ReadFileDates(const MailHeaders& headers, std::size_t entries);
