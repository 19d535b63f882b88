#pragma once

#include <cstddef>

#include "LocalMailServers.h"

// Seconds for the chunk mails of `size` bytes in chunks of `chunk` bytes, as an
// owner sends them with the transfer extension, to go from `owner` to `asker` with no protocol at
// all: one thread sends them in batches of several per SMTP session while another takes them as
// fast as the mailbox gives them, with no acknowledgement and no window. What the mail path itself
// allows on loopback.
double LoopbackLimitSeconds(const MailAccount& owner, const MailAccount& asker, std::size_t size,
                            std::size_t chunk);
