#include "HistorySchema.h"

#include <sqlite3.h>

#include <iterator>

#include "HistoryStore.h"

namespace {

// Step n brings a database of version n-1 to version n. A step once shipped
// never changes: files of every earlier version are still opened.
constexpr const char* kSteps[] = {
    // 1: the chat lines.
    "CREATE TABLE lines("
    " id INTEGER PRIMARY KEY,"
    " time INTEGER NOT NULL,"
    " peer TEXT NOT NULL,"
    " sender TEXT NOT NULL,"
    " outgoing INTEGER NOT NULL,"
    " state INTEGER NOT NULL,"
    " text TEXT NOT NULL);"
    "CREATE INDEX lines_of_peer ON lines(peer, id);",
    // 2: event rows beside the chat lines, and the search index over both. The
    // trigram tokenizer finds words inside Japanese text, which has no spaces.
    "ALTER TABLE lines ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;"
    "CREATE VIRTUAL TABLE lines_text USING fts5(text, content='lines', content_rowid='id',"
    " tokenize='trigram');"
    "INSERT INTO lines_text(lines_text) VALUES('rebuild');"
    "CREATE TRIGGER lines_added AFTER INSERT ON lines BEGIN"
    " INSERT INTO lines_text(rowid, text) VALUES(new.id, new.text); END;"
    "CREATE TRIGGER lines_removed AFTER DELETE ON lines BEGIN"
    " INSERT INTO lines_text(lines_text, rowid, text) VALUES('delete', old.id, old.text); END;"
    "CREATE TRIGGER lines_changed AFTER UPDATE OF text ON lines BEGIN"
    " INSERT INTO lines_text(lines_text, rowid, text) VALUES('delete', old.id, old.text);"
    " INSERT INTO lines_text(rowid, text) VALUES(new.id, new.text); END;",
    // 3: the file in Down that the row of a finished download tells of.
    "ALTER TABLE lines ADD COLUMN file TEXT NOT NULL DEFAULT '';",
};
static_assert(std::size(kSteps) == HistoryStore::kSchemaVersion);

bool Execute(sqlite3* db, const char* sql, std::string* problem) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  if (problem) *problem = sqlite3_errmsg(db);
  return false;
}

int RecordedVersion(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    version = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  return version;
}

}  // namespace

bool MigrateHistory(sqlite3* db, std::string* problem) {
  // Immediate: of two processes opening a new file at once, one migrates and
  // the other then finds the current version.
  if (!Execute(db, "BEGIN IMMEDIATE", problem)) return false;
  int version = RecordedVersion(db);
  bool ok = version >= 0;
  if (!ok && problem) *problem = sqlite3_errmsg(db);
  if (ok && version > HistoryStore::kSchemaVersion) {
    ok = false;
    if (problem) *problem = "the history was written by a later version of the program";
  }
  for (; ok && version < HistoryStore::kSchemaVersion; ++version) {
    ok = Execute(db, kSteps[version], problem) &&
         Execute(db, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str(), problem);
  }
  return Execute(db, ok ? "COMMIT" : "ROLLBACK", ok ? problem : nullptr) && ok;
}
