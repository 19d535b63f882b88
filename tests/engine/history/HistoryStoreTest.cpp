/*
 * Exercises HistoryStore on real SQLite files. The fixture gives each test a path in its own
 * temporary folder, and OpenStore opens it as often as a test needs, so rows are read back from
 * the file and not from memory. Some tests prepare that file first, by raw SQL through Execute or
 * with plain text, to stand for an older, later or foreign file. Others fork: the child opens the
 * file by itself, and the parent waits for it before it reads the rows back. The last test needs
 * no file and only checks how HistoryPath builds a name.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "HistoryStore.h"
#include "SjisLiteral.h"
#include "TempFolder.h"

namespace {

constexpr const char* kPeer = "bob@example.test";
constexpr const char* kOwn = "alice@example.test";

// A line as the store takes it, without an id, which Add gives out. All lines share the default
// time, so tests that rely on an order get it from the ids.
HistoryLine Line(const std::string& text, std::int64_t time = 1000, bool outgoing = false,
                 const std::string& peer = kPeer) {
  HistoryLine line;
  line.time = time;
  line.peer = peer;
  line.sender = outgoing ? kOwn : peer;
  line.outgoing = outgoing;
  line.state = outgoing ? LineState::Sending : LineState::Received;
  line.text = text;
  return line;
}

std::vector<std::string> Texts(const std::vector<HistoryLine>& lines) {
  std::vector<std::string> texts;
  for (const HistoryLine& line : lines) texts.push_back(line.text);
  return texts;
}

// Runs SQL over a connection of its own, past HistoryStore, so that a test can lay down a file the
// store did not make. The connection is closed again before the caller opens the store. A failed
// ASSERT leaves only this helper, not the test that called it.
void Execute(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  // Returns null when the open fails, after reporting the reason, so each caller asserts the
  // pointer before using it.
  std::unique_ptr<HistoryStore> OpenStore() {
    std::string problem;
    std::unique_ptr<HistoryStore> store = HistoryStore::Open(path, &problem);
    EXPECT_TRUE(store) << problem;
    return store;
  }

  // Declared before path, whose initialiser asks it for the folder; members are initialised in
  // this order.
  TempFolder folder;
  std::string path = (folder.Path() / "history.sqlite").string();
};

TEST_F(HistoryStoreTest, ANewFileIsPrivateInWalModeAndKeepsEveryFieldAcrossOpenings) {
  HistoryLine sent = Line("hello"_sjis, 1700000000123, true);
  HistoryLine event = Line("key"_sjis, 5);
  event.kind = LineKind::Event;
  std::int64_t sentId = 0;
  {
    // The block ends the first store, so that everything checked below has gone through the file.
    std::unique_ptr<HistoryStore> store = OpenStore();
    ASSERT_TRUE(store);
    sentId = store->Add(sent).value_or(0);
    ASSERT_GT(sentId, 0);
    ASSERT_TRUE(store->Add(event));
    EXPECT_TRUE(store->SetState(sentId, LineState::Failed));
    // An id no row has: a state change that hits nothing must report failure.
    EXPECT_FALSE(store->SetState(sentId + 100, LineState::Sent));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat status {};
    // SQLite normally removes the -wal and -shm files when the last connection closes, so a
    // missing one is skipped; one that is there must be as private as the database.
    if (stat((path + suffix).c_str(), &status) != 0) continue;
    SCOPED_TRACE(suffix);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  std::unique_ptr<HistoryStore> store = OpenStore();
  ASSERT_TRUE(store);
  // The row was stored under the address in small letters; asking in another case must find the
  // same peer.
  std::vector<HistoryLine> lines = store->Latest("BOB@Example.test", 10);
  ASSERT_EQ(lines.size(), 2u);
  // The expected line takes over what the store changed, the id it gave out and the later state
  // Failed, so that the comparison covers all the other fields as well.
  sent.id = sentId;
  sent.state = LineState::Failed;
  EXPECT_EQ(lines[0], sent);
  EXPECT_EQ(lines[1].kind, LineKind::Event);
  EXPECT_EQ(store->Find(sentId), sent);
  EXPECT_EQ(store->Find(sentId + 100), std::nullopt);
  // WAL mode is recorded in the database file, so a plain connection that sets nothing still
  // reports it.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* mode = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
  sqlite3_finalize(mode);
  sqlite3_close(db);
}

TEST_F(HistoryStoreTest, LatestPagesBackwardsThroughOnePeerOldestFirst) {
  std::unique_ptr<HistoryStore> store = OpenStore();
  ASSERT_TRUE(store);
  // With no row yet there is no last peer.
  EXPECT_EQ(store->LastPeer(), std::nullopt);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    // Carol's rows alternate with Bob's, so Bob's ids have gaps and a page must be counted in his
    // rows, not in ids.
    store->Add(Line("other", 1000, false, "carol@example.test"));
    ids.push_back(*store->Add(Line("line " + std::to_string(i))));
  }
  HistoryLine event = Line("an event of carol's", 1000, false, "carol@example.test");
  event.kind = LineKind::Event;
  store->Add(event);
  EXPECT_EQ(store->LastPeer(), kPeer);  // the last chat line's, not an event's
  EXPECT_EQ(Texts(store->Latest(kPeer, 2)), (std::vector<std::string>{"line 3", "line 4"}));
  EXPECT_EQ(Texts(store->Latest(kPeer, 2, ids[3])), (std::vector<std::string>{"line 1", "line 2"}));
  EXPECT_EQ(Texts(store->Latest(kPeer, 9, ids[1])), (std::vector<std::string>{"line 0"}));
  // Nothing lies before the peer's first row, which is how paging back comes to its end.
  EXPECT_TRUE(store->Latest(kPeer, 9, ids[0]).empty());
  EXPECT_TRUE(store->Latest("nobody@example.test", 9).empty());
}

TEST_F(HistoryStoreTest, SearchFindsRowsHoldingEveryWordOfThePeerOnly) {
  std::unique_ptr<HistoryStore> store = OpenStore();
  ASSERT_TRUE(store);
  for (const std::string& text :
       {"明日の会議は十時から"_sjis, "The meeting moved"_sjis, "会議室を予約しました"_sjis,
        "quote \"me\" here"_sjis, "50% off"_sjis}) {
    store->Add(Line(text));
  }
  // Holds a word searched for below, so a search that ignored the peer would return it too.
  store->Add(Line("会議 of carol"_sjis, 1, false, "carol@example.test"));
  struct Case {
    std::string words;
    std::vector<std::string> found;
  };
  // Words are parted by blanks and a row must hold all of them: "会議 十時" finds one of the two rows
  // with "会議". Case does not matter, while quotes and the percent sign are plain characters, not
  // query syntax. Blanks alone find nothing, not everything. The word of two characters matters
  // because a trigram index matches on three at least.
  const Case cases[] = {
      {"会議"_sjis, {"明日の会議は十時から"_sjis, "会議室を予約しました"_sjis}},  // two characters
      {"会議室"_sjis, {"会議室を予約しました"_sjis}},
      {"会議 十時"_sjis, {"明日の会議は十時から"_sjis}},
      {"MEETING", {"The meeting moved"_sjis}},
      {"\"me\"", {"quote \"me\" here"_sjis}},
      {"50%", {"50% off"_sjis}},
      {"meeting 会議"_sjis, {}},
      {"  ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(Texts(store->Search(kPeer, c.words, 10)), c.found);
  }
  // Two rows match, so a single result shows that the limit is kept.
  EXPECT_EQ(store->Search(kPeer, "会議"_sjis, 1).size(), 1u);
}

// The first schema as the program wrote it before event rows and the search index.
TEST_F(HistoryStoreTest, AFileOfTheFirstSchemaKeepsItsLinesAndBecomesSearchable) {
  // The text goes in without _sjis and must come back equal to a _sjis literal, so the file's
  // encoding differs from the one the store hands out.
  Execute(path,
          "CREATE TABLE lines(id INTEGER PRIMARY KEY, time INTEGER NOT NULL,"
          " peer TEXT NOT NULL, sender TEXT NOT NULL, outgoing INTEGER NOT NULL,"
          " state INTEGER NOT NULL, text TEXT NOT NULL);"
          "CREATE INDEX lines_of_peer ON lines(peer, id);"
          "INSERT INTO lines VALUES(7, 1234, 'bob@example.test', 'bob@example.test', 0, 4,"
          " 'おはようございます');"
          "PRAGMA user_version = 1;");
  std::unique_ptr<HistoryStore> store = OpenStore();
  ASSERT_TRUE(store);
  std::vector<HistoryLine> lines = store->Latest(kPeer, 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].id, 7);
  EXPECT_EQ(lines[0].text, "おはようございます"_sjis);
  // The old table has no kind column; its rows count as chat.
  EXPECT_EQ(lines[0].kind, LineKind::Chat);
  // Three characters from the middle of the text. The old file had no index, so opening it must
  // also have indexed the rows already there.
  EXPECT_EQ(Texts(store->Search(kPeer, "ようご"_sjis, 10)), Texts(lines));
  store->Add(Line("after"));
  // New rows go on after the highest old id, here 8 after 7, so ids still give the order.
  EXPECT_EQ(store->Latest(kPeer, 10).back().id, 8);
}

// The second schema, with event rows and the index but no file of a download.
TEST_F(HistoryStoreTest, AFileOfTheSecondSchemaKeepsItsRowsAndNamesFilesFromNowOn) {
  // The trigger is created before the row is inserted, so the row is already in the index when the
  // store opens the file. The last value inserted is the kind, read back below as an event.
  Execute(path,
          "CREATE TABLE lines(id INTEGER PRIMARY KEY, time INTEGER NOT NULL,"
          " peer TEXT NOT NULL, sender TEXT NOT NULL, outgoing INTEGER NOT NULL,"
          " state INTEGER NOT NULL, text TEXT NOT NULL);"
          "CREATE INDEX lines_of_peer ON lines(peer, id);"
          "ALTER TABLE lines ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;"
          "CREATE VIRTUAL TABLE lines_text USING fts5(text, content='lines', content_rowid='id',"
          " tokenize='trigram');"
          "CREATE TRIGGER lines_added AFTER INSERT ON lines BEGIN"
          " INSERT INTO lines_text(rowid, text) VALUES(new.id, new.text); END;"
          "INSERT INTO lines VALUES(3, 1234, 'bob@example.test', 'bob@example.test', 0, 4,"
          " 'a.txtのダウンロード終了', 1);"
          "PRAGMA user_version = 2;");
  std::unique_ptr<HistoryStore> store = OpenStore();
  ASSERT_TRUE(store);
  std::vector<HistoryLine> lines = store->Latest(kPeer, 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].id, 3);
  EXPECT_EQ(lines[0].kind, LineKind::Event);
  EXPECT_EQ(lines[0].file, "");  // kept before rows named their files: it opens no file
  EXPECT_EQ(Texts(store->Search(kPeer, "ダウンロード"_sjis, 10)), Texts(lines));
  // The file's name differs from the one in the text, so it must come from its own field and not
  // be cut out of the text.
  HistoryLine ended = Line("名前.txtのダウンロード終了"_sjis);
  ended.kind = LineKind::Event;
  ended.file = "名前.2.txt"_sjis;
  ended.id = store->Add(ended).value_or(0);
  EXPECT_EQ(ended.id, 4);
  EXPECT_EQ(store->Latest(kPeer, 10).back(), ended);
}

TEST_F(HistoryStoreTest, AFileOfALaterVersionOrNotADatabaseIsRefusedUntouched) {
  // SQLite leaves this number to the application; the store reads it as the schema's version and
  // refuses one above those it knows.
  Execute(path, "PRAGMA user_version = 99;");
  std::string problem;
  EXPECT_FALSE(HistoryStore::Open(path, &problem));
  EXPECT_NE(problem.find("later version"), std::string::npos) << problem;
  std::filesystem::remove(path);
  { std::ofstream(path) << "not a database, but someone's file"; }
  // Cleared so that the text checked below can only come from the second open.
  problem.clear();
  EXPECT_FALSE(HistoryStore::Open(path, &problem));
  EXPECT_FALSE(problem.empty());
}

// A process killed right after it stored a row, before it could show it.
TEST_F(HistoryStoreTest, ARowStoredSurvivesTheProcessBeingKilledAtOnce) {
  // The store is opened in the child, after the fork, since an SQLite connection must not be
  // carried across one.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<HistoryStore> store = HistoryStore::Open(path);
    // SIGKILL runs no destructor and no exit handler, so the row survives only if Add had already
    // handed it to the file. The exit below is reached only when storing failed.
    if (store && store->Add(Line("last words"))) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells the kill from the exit with 1, which would mean there was no row to look for.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not store its line";
  std::unique_ptr<HistoryStore> store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(Texts(store->Latest(kPeer, 10)), (std::vector<std::string>{"last words"}));
}

// As `listen` and `chat` of one account do, from a new file on.
TEST_F(HistoryStoreTest, TwoProcessesWritingAtOnceKeepEveryRow) {
  // Enough rows from each side for the two processes' writes to overlap.
  constexpr int kRows = 300;
  // Empty when every row was written, else what failed.
  auto write = [&](const std::string& who) {
    std::string problem;
    std::unique_ptr<HistoryStore> store = HistoryStore::Open(path, &problem);
    if (!store) return "open: " + problem;
    for (int i = 0; i < kRows; ++i) {
      if (!store->Add(Line(who + std::to_string(i)))) return "row " + std::to_string(i);
    }
    return std::string();
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(write("child ").empty() ? 0 : 1);
  // Kept and not checked at once, so that the child is waited for whatever happened here.
  const std::string parentProblem = write("parent ");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(parentProblem, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::unique_ptr<HistoryStore> store = OpenStore();
  ASSERT_TRUE(store);
  // The limit of 900 is above the 600 rows expected, so surplus rows would show up in the count.
  std::vector<std::string> texts = Texts(store->Latest(kPeer, 3 * kRows));
  EXPECT_EQ(texts.size(), 2u * kRows);
  // The texts differ by writer and number, so 600 different ones mean that no row was lost and
  // replaced by a double of another.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 2u * kRows);
}

// The new file is being written by another process in SQLite's first journal
// mode, as when two of them make it at once. (SQLite in a forked child must not
// share a file the parent opened: only the child touches it before the open.)
TEST_F(HistoryStoreTest, OpeningWaitsForAnotherProcessWritingTheNewFile) {
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* holder = nullptr;
    if (sqlite3_open(path.c_str(), &holder) != SQLITE_OK ||
        sqlite3_exec(holder, "BEGIN IMMEDIATE; CREATE TABLE other(x);", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      _exit(1);
    }
    // Sent only once the transaction holds the write lock, so the parent's open is sure to start
    // while the file is locked.
    if (write(held[1], "h", 1) != 1) _exit(1);
    // Released well within the opener's busy timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(held[0], &byte, 1), 1) << "the child could not hold the file";
  close(held[0]);
  close(held[1]);
  std::string problem;
  std::unique_ptr<HistoryStore> store = HistoryStore::Open(path, &problem);
  EXPECT_TRUE(store) << problem;
  int status = 0;
  // The child is waited for before the store is asserted, so a failed open does not leave it
  // behind.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->Add(Line("after the wait")));
  EXPECT_EQ(Texts(store->Latest(kPeer, 10)), (std::vector<std::string>{"after the wait"}));
}

// The address is put in small letters, so both spellings share one history. Slash and blank become
// "_" while dots stay: "a/../b c" turns into "a_.._b_c", a single name that cannot lead out of the
// address book's folder.
TEST(HistoryPathTest, OneFileBesideTheAddressBookPerOwnAddress) {
  EXPECT_EQ(HistoryPath("/home/u/address.xml", "Alice@Example.test"),
            "/home/u/history-alice@example.test.sqlite");
  EXPECT_EQ(HistoryPath("address.xml", "a/../b c"), "history-a_.._b_c.sqlite");
}

}  // namespace
