#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HistoryLine.h"
#include "SettingsFile.h"

// The columns of a row of the event list beside its message, in Shift_JIS.

// When a line was sent or taken, in local time: "18:04" today, else
// "2026-12-24 18:04". Both times in ms since 1970 UTC.
std::string LineTimeText(std::int64_t time, std::int64_t now);

// Who wrote it: "自分" for the own address, else its name in the address book,
// else the address itself.
std::string SenderText(const std::string& sender, const std::string& ownAddress,
                       const std::vector<AddressEntry>& addressBook);

// What became of a chat line; event rows have none.
std::string LineStateText(const HistoryLine& line);
