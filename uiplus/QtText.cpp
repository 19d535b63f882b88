/*
 * Converts by way of UTF-8, which both sides can read and write.
 */
#include "QtText.h"

#include "CodePage.h"

QString ToQString(std::string_view sjis) { return QString::fromStdString(SjisToUtf8(sjis)); }

std::string ToSjis(const QString& text) { return Utf8ToSjis(text.toStdString()); }
