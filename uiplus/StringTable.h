#pragma once

#include <string>

// A string-table text in Shift_JIS; empty for an unknown id.
std::string LoadStringResource(unsigned id);
