#pragma once

#include <string>

// Shift_JIS <-> ISO-2022-JP for mail text, by the JIS X 0208 arithmetic.
bool IsSjisLead(unsigned char byte);
std::string SjisToJis(const std::string& sjis);
std::string JisToSjis(const std::string& jis);
