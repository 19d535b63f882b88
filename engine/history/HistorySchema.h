#pragma once

#include <string>

struct sqlite3;

// Brings the database from the version it records (0 for a new file) to
// HistoryStore::kSchemaVersion in one transaction; false, with `problem`, when
// it cannot, or when the file is of a later version than this program knows.
bool MigrateHistory(sqlite3* db, std::string* problem);
