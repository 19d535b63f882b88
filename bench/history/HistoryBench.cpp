// The history store with 100,000 rows: opening and reading the latest 200 of
// a peer, storing one line, and searching. Prints medians and worst cases.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CodePage.h"
#include "HistoryStore.h"
#include "TimedRuns.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 100'000;
// Peers are drawn at random for each row, so each has about 10,000 of the 100,000, far more than
// the 200 the reads ask for.
constexpr int kPeers = 10;
constexpr const char* kOwn = "alice@quill.test";

std::string Peer(int n) { return "peer" + std::to_string(n) + "@quill.test"; }

// Chat-like UTF-8 text, as the store keeps it: Japanese and ASCII words.
std::string RandomText(std::mt19937& random) {
  static const char* const words[] = {
      "こんにちは", "会議",   "明日の予定", "ファイル", "送りました", "ありがとう", "了解です",
      "meeting",    "report", "tomorrow",   "draft",    "写真",       "確認してね", "資料"};
  std::string text;
  // 3 to 10 words, then a number below 100,000 added at the end.
  const int count = 3 + static_cast<int>(random() % 8);
  for (int i = 0; i < count; ++i) text += std::string(words[random() % std::size(words)]) + " ";
  return text + std::to_string(random() % 100000);
}

// Rows written straight into the file in one transaction: storing 100,000 one
// by one, each on disk before the next, would take minutes.
void Fill(const std::string& path) {
  // The INSERT needs the lines table to be there already, so the store must have been opened on
  // this path once before.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO lines(time, peer, sender, outgoing, state, kind, text)"
                     " VALUES(?, ?, ?, ?, ?, 0, ?)",
                     -1, &insert, nullptr);
  // A fixed seed: each run of the bench fills the file with the same rows.
  std::mt19937 random(11);
  for (int i = 0; i < kRows; ++i) {
    const std::string peer = Peer(static_cast<int>(random() % kPeers));
    const bool outgoing = random() % 2 == 0;
    const std::string text = RandomText(random);
    // Milliseconds, one second apart and rising with the row: row 0 has 1,767,000,000,000 and the
    // last 1,767,099,999,000. The latest rows are therefore the last ones written.
    sqlite3_bind_int64(insert, 1, 1'767'000'000'000 + i * 1000LL);
    sqlite3_bind_text(insert, 2, peer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, outgoing ? kOwn : peer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, outgoing);
    sqlite3_bind_int(insert, 5, outgoing ? 1 : 4);
    sqlite3_bind_text(insert, 6, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // The statement goes first, as sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / "quillcourier-history-bench";
  // Deletes whatever the folder held, and the end of main deletes it again: a folder given as the
  // argument must hold nothing worth keeping.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "history.sqlite").string();
  std::string problem;
  // Makes the file that Fill then writes to. The returned store is a temporary, destroyed with the
  // condition, so it no longer holds the file when Fill opens it.
  if (!HistoryStore::Open(path, &problem)) {
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), problem.c_str());
    return 1;
  }
  const Clock::time_point filling = Clock::now();
  Fill(path);
  std::printf("%d rows of %d peers written in %.0f ms (%s)\n", kRows, kPeers,
              Milliseconds(Clock::now() - filling), path.c_str());

  std::size_t shown = 0;
  Report("open, then the latest 200 of a peer",
         Measure(50,
                 [&] {
                   // Opened inside the timed work, and closed there too when the lambda ends, so a
                   // run covers the whole life of a store.
                   std::unique_ptr<HistoryStore> store = HistoryStore::Open(path);
                   shown = store->Latest(Peer(3), 200).size();
                 }),
         "under 100 ms");
  if (shown != 200) std::printf("  (only %zu rows read)\n", shown);

  // Kept open from here on, so that neither storing nor searching is charged for opening.
  std::unique_ptr<HistoryStore> store = HistoryStore::Open(path);
  std::mt19937 random(5);
  HistoryLine line;
  line.peer = Peer(3);
  line.sender = kOwn;
  line.outgoing = true;
  line.state = LineState::Sending;
  Report("store one line, on disk when it returns",
         Measure(1000,
                 [&] {
                   // Making the text and converting it count towards the time, along with the Add
                   // itself.
                   line.text = Utf8ToSjis(RandomText(random));
                   store->Add(line);
                 }),
         "median under 1 ms");

  for (const char* words : {"明日の予定", "会議", "meeting 資料", "確認してね 写真 draft"}) {
    std::size_t found = 0;
    const std::string what = std::string("search \"") + words + "\"";
    Report(what.c_str(),
           Measure(50, [&] { found = store->Search(Peer(3), Utf8ToSjis(words), 200).size(); }),
           "under 50 ms");
    std::printf("  (%zu rows found, the latest 200 at most)\n", found);
  }
  // Closes the database before its folder is deleted.
  store.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
