/*
 * Keeps chat and event rows in one SQLite connection shared by threads. Opening secures the file,
 * switches it to WAL and migrates the schema before a store object exists. Texts turn from
 * Shift_JIS to UTF-8 on the way in and back in ReadLine. Find, Latest and Search build SQL and
 * leave the locking to Query; since the mutex is not recursive, they must not hold it when they
 * call it.
 */
#include "HistoryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "CodePage.h"
#include "HistorySchema.h"
#include "TextUtil.h"

namespace {

// One prepared statement, finalized when it goes.
class Statement {
 public:
  // A failed prepare leaves the pointer null; Step then reports SQLITE_ERROR, so callers need to
  // check only the step.
  Statement(sqlite3* db, const std::string& sql) {
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }
  bool Prepared() const { return statement_ != nullptr; }
  void Bind(int at, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes: Add binds temporary strings that are gone
    // before Step runs.
    sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int at, std::int64_t number) { sqlite3_bind_int64(statement_, at, number); }
  int Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
  std::int64_t Number(int column) { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, sqlite3_column_bytes(statement_, column)) : std::string();
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// ReadLine fetches columns by position, so this order and its indices must change together.
constexpr const char* kColumns = "id, time, peer, sender, outgoing, state, kind, text, file";

HistoryLine ReadLine(Statement& row) {
  HistoryLine line;
  line.id = row.Number(0);
  line.time = row.Number(1);
  line.peer = row.Text(2);
  line.sender = row.Text(3);
  line.outgoing = row.Number(4) != 0;
  // State and kind are stored as enumerator numbers. Reordering either enum would change the
  // meaning of rows already on disk.
  line.state = static_cast<LineState>(row.Number(5));
  line.kind = static_cast<LineKind>(row.Number(6));
  line.text = Utf8ToSjis(row.Text(7));
  line.file = Utf8ToSjis(row.Text(8));
  return line;
}

// The peer as the rows are keyed: addresses differ only in the case of letters.
std::string PeerKey(const std::string& peer) { return LowerAscii(peer); }

// The file exists with the owner's access alone before SQLite opens it; the
// journal files SQLite makes beside it take its mode.
bool MakePrivate(const std::string& path, std::string* problem) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // The mode given to open applies only to a file it creates; fchmod also narrows one that was
  // already there.
  if (fd < 0 || fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    if (problem) *problem = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

// SQLite switches to WAL without waiting for a lock: while another process
// writes the file in its first journal mode (as it makes the same new file),
// the switch is tried again within the busy timeout.
bool UseWal(sqlite3* db) {
  constexpr int kPause = 10;
  // Only the pauses are counted: waited runs 0, 10, 20 and so on, and a busy result at 5000 gives
  // up. Errors other than busy or locked fail at once.
  for (int waited = 0;; waited += kPause) {
    const int result = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) return true;
    if ((result != SQLITE_BUSY && result != SQLITE_LOCKED) ||
        waited >= HistoryStore::kBusyTimeout) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPause));
  }
}

}  // namespace

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, std::string* problem) {
  if (!MakePrivate(path, problem)) return nullptr;
  sqlite3* db = nullptr;
  // There is no create flag because MakePrivate has already made the file. The busy timeout is set
  // before the migration, whose BEGIN IMMEDIATE may have to wait for another process.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_busy_timeout(db, kBusyTimeout) != SQLITE_OK || !UseWal(db) ||
      // Each row is on disk when its statement returns: a kill of the process
      // right after a line was shown cannot lose it.
      sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      !MigrateHistory(db, problem)) {
    // A message from MigrateHistory is kept; SQLite's own is used only when the string is still
    // empty, so it should be empty on entry. The handle is closed even after a failed open, which
    // can still have allocated one.
    if (problem && problem->empty()) *problem = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<HistoryStore>(new HistoryStore(db));
}

HistoryStore::~HistoryStore() { sqlite3_close(db_); }

std::optional<std::int64_t> HistoryStore::Add(const HistoryLine& line) {
  // The lock spans the insert and the rowid lookup: the last rowid belongs to the connection, and
  // another thread's insert could replace it in between.
  std::lock_guard lock(mutex_);
  Statement insert(db_,
                   "INSERT INTO lines(time, peer, sender, outgoing, state, kind, text, file)"
                   " VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  insert.Bind(1, line.time);
  // The peer is folded to lower case here and in every lookup by peer, or the rows would not be
  // found again.
  insert.Bind(2, PeerKey(line.peer));
  insert.Bind(3, line.sender);
  insert.Bind(4, std::int64_t{line.outgoing});
  insert.Bind(5, static_cast<std::int64_t>(line.state));
  insert.Bind(6, static_cast<std::int64_t>(line.kind));
  insert.Bind(7, SjisToUtf8(line.text));
  insert.Bind(8, SjisToUtf8(line.file));
  if (insert.Step() != SQLITE_DONE) return std::nullopt;
  return sqlite3_last_insert_rowid(db_);
}

bool HistoryStore::SetState(std::int64_t id, LineState state) {
  std::lock_guard lock(mutex_);
  Statement update(db_, "UPDATE lines SET state = ? WHERE id = ?");
  update.Bind(1, static_cast<std::int64_t>(state));
  update.Bind(2, id);
  // An update that matches no row also ends in SQLITE_DONE; the change count tells an unknown id
  // apart.
  return update.Step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

std::optional<HistoryLine> HistoryStore::Find(std::int64_t id) {
  std::vector<HistoryLine> found =
      Query(std::string("SELECT ") + kColumns + " FROM lines WHERE id = ?", {}, {id});
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<HistoryLine> HistoryStore::Latest(const std::string& peer, std::size_t limit,
                                              std::optional<std::int64_t> before) {
  // The bound is exclusive, so passing the id of the oldest row already held fetches the page
  // before it. With ids 1 to 5, limit 2 and before 4, the query yields 3, 2 and the caller gets 2,
  // 3.
  return Query(std::string("SELECT ") + kColumns +
                   " FROM lines WHERE peer = ? AND id < ? ORDER BY id DESC LIMIT ?",
               {PeerKey(peer)}, {before.value_or(INT64_MAX), static_cast<std::int64_t>(limit)});
}

std::optional<std::string> HistoryStore::LastPeer() {
  std::lock_guard lock(mutex_);
  // Event rows are passed over, and the result is the lower-case key, not the address as first
  // written.
  Statement query(db_, "SELECT peer FROM lines WHERE kind = ? ORDER BY id DESC LIMIT 1");
  query.Bind(1, static_cast<std::int64_t>(LineKind::Chat));
  if (query.Step() != SQLITE_ROW) return std::nullopt;
  return query.Text(0);
}

std::vector<HistoryLine> HistoryStore::Search(const std::string& peer, const std::string& words,
                                              std::size_t limit) {
  // Words of three characters or more go through the index as quoted phrases;
  // shorter ones, which a trigram index cannot hold, are looked for in the rows it found.
  std::string phrases;
  std::vector<std::string> shortWords;
  StringArray split;
  SplitToken(" \t", split, SjisToUtf8(words));
  for (const std::string& word : split) {
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes: two kanji take six bytes
    // but count as 2, so they go to the short words.
    const auto characters =
        std::count_if(word.begin(), word.end(), [](char c) { return (c & 0xC0) != 0x80; });
    if (characters < 3) {
      shortWords.push_back(word);
      continue;
    }
    // Inside quotes, words such as AND or * lose their meaning in the FTS5 query syntax; a quote
    // within the word is doubled, so a"bc becomes "a""bc".
    std::string quoted = "\"";
    for (char c : word) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrases += (phrases.empty() ? "" : " AND ") + quoted + "\"";
  }
  // A blank search returns nothing; without this check the SQL would match every row of the peer.
  // For "hello my world", phrases is now "hello" AND "world", and my is a short word.
  if (phrases.empty() && shortWords.empty()) return {};
  std::string sql = std::string("SELECT ") + kColumns + " FROM lines WHERE peer = ?";
  std::vector<std::string> texts = {PeerKey(peer)};
  if (!phrases.empty()) {
    sql += " AND id IN (SELECT rowid FROM lines_text WHERE lines_text MATCH ?)";
    texts.push_back(phrases);
  }
  for (std::string& word : shortWords) {
    // With instr, % and _ are ordinary characters, as they would not be with LIKE. SQLite's
    // built-in lower folds ASCII letters only.
    sql += " AND instr(lower(text), lower(?)) > 0";
    texts.push_back(std::move(word));
  }
  sql += " ORDER BY id DESC LIMIT ?";
  return Query(sql, texts, {static_cast<std::int64_t>(limit)});
}

std::vector<HistoryLine> HistoryStore::Query(const std::string& sql,
                                             const std::vector<std::string>& texts,
                                             const std::vector<std::int64_t>& numbers) {
  std::lock_guard lock(mutex_);
  Statement query(db_, sql);
  // Texts are bound before numbers, so the SQL passed in must have all its text placeholders ahead
  // of the integer ones.
  int at = 1;
  for (const std::string& text : texts) query.Bind(at++, text);
  for (std::int64_t number : numbers) query.Bind(at++, number);
  std::vector<HistoryLine> lines;
  while (query.Step() == SQLITE_ROW) lines.push_back(ReadLine(query));
  // The queries sort newest first so that LIMIT keeps the latest rows; reversing gives callers
  // oldest first.
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::string HistoryPath(const std::string& addressBookPath, const std::string& ownAddress) {
  std::string name;
  for (char c : LowerAscii(ownAddress)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '.' ||
                       c == '-' || c == '_' || c == '+';
    name += plain ? c : '_';
  }
  return (std::filesystem::path(addressBookPath).parent_path() / ("history-" + name + ".sqlite"))
      .string();
}
