#pragma once

#include <cstdio>
#include <string>

#include "EventSink.h"

// One event row as a UTF-8 line "address<TAB>message". Line breaks, tabs and
// backslashes inside are written as \n, \r, \t and \\, so every row stays one line.
void PrintEventRow(std::FILE* stream, const EventRow& row);
std::string EscapeForLine(const std::string& utf8);

// Rewrites the progress line of a download on standard error.
void PrintProgress(const std::string& sjisName, const DownloadProgress& progress);
