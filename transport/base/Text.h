#pragma once

#include <string>
#include <vector>

// Program text is a byte string in Shift_JIS (CP932); std::string carries it.
// A string array is an ordered list of such texts, indexed from 0.
using StringArray = std::vector<std::string>;
