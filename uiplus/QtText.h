#pragma once

#include <QString>
#include <string>
#include <string_view>

// Program text (Shift_JIS) <-> Qt text, through the code-page layer.
QString ToQString(std::string_view sjis);
std::string ToSjis(const QString& text);
