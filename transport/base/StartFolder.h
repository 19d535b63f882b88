#pragma once

#include <string>

// The start folder is the current directory when the program starts, recorded
// once; every path of the program is built from it. The application base
// records it at start-up, headless tools and tests the same way.
void RecordStartFolder();

// The recorded start folder (Shift_JIS); records it first when nobody has.
const std::string& StartFolder();
