#pragma once

#include <cstdint>
#include <string>

// A count of bytes as people read it: "512 B", "1.5 KB", "16.0 MB", "2.3 GB"
// (steps of 1024, one decimal from KB on).
std::string ByteCountText(double bytes);

// The same for a size the peer's file list gives as decimal digits; other
// text comes back as it is.
std::string ListedSizeText(const std::string& digits);
