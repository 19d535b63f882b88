// The window's event list over a history of 100,000 rows: showing the latest
// 200 of a peer with their texts wrapped, putting an older page above, and a
// search that loads back to its hit. Runs on Qt's offscreen platform unless
// another is set; prints medians and worst cases.
#include <sqlite3.h>

#include <QApplication>
#include <QHeaderView>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ChatEventList.h"
#include "ChatHistory.h"
#include "CodePage.h"
#include "TimedRuns.h"

namespace {

constexpr const char* kOwn = "alice@quill.test";
constexpr const char* kPeer = "peer0@quill.test";
// The list's size in the window at its first size.
constexpr int kListWidth = 780;
constexpr int kListHeight = 188;

// 100,000 rows of ten peers in one statement, texts of 20 to 140 characters
// that wrap in the message column; "needle" lies 2,000 rows of the peer back.
constexpr const char* kFill =
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)"
    " INSERT INTO lines(time, peer, sender, outgoing, state, kind, text)"
    " SELECT 1767000000000 + i * 1000, 'peer' || (i % 10) || '@quill.test',"
    " CASE WHEN i % 20 < 10 THEN 'alice@quill.test' ELSE 'peer' || (i % 10) || '@quill.test' END,"
    " i % 20 < 10, CASE WHEN i % 20 < 10 THEN 1 ELSE 4 END, 0,"
    " CASE WHEN i = 80000 THEN 'needle ' ELSE '' END || i || ': ' || substr("
    "'これは折り返しを測るための長いメッセージで、イベントリストの幅を超えると次の行に続きます。"
    "The quick brown fox jumps over the lazy dog, again and again, until the row is full. "
    "明日の会議の資料を送りました。確認してね。', 1, 20 + i % 121) FROM n";

bool Fill(const std::string& path) {
  sqlite3* db = nullptr;
  const bool filled = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, kFill, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!filled) std::fprintf(stderr, "cannot fill %s: %s\n", path.c_str(), sqlite3_errmsg(db));
  sqlite3_close(db);
  return filled;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / "quillcourier-window-bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string addressBook = (folder / "address.xml").string();
  ChatHistory history(addressBook);
  history.SetAccount(kOwn);
  history.LastPeer();  // made with its schema
  if (!history.Problem().empty() || !Fill(HistoryPath(addressBook, kOwn))) {
    std::fprintf(stderr, "no history in %s: %s\n", folder.c_str(), history.Problem().c_str());
    return 1;
  }

  ChatEventList list;
  list.SetUpColumns();
  list.SetSources(history,
                  [] {
                    return ChatEventList::Context{1767100000000, kOwn, {{"Peer", kPeer}}};
                  },
                  {});
  list.resize(kListWidth, kListHeight);
  list.show();
  QApplication::processEvents();
  std::printf("message column %d px of a list %d px wide\n", list.GetColumnWidth(1), kListWidth);

  const auto showLatest = [&] { list.ShowConversation(kPeer); };
  Report("the latest 200 of a peer, wrapped", Measure(30, showLatest), "under 100 ms");
  Report("the same, and drawn",
         Measure(30,
                 [&] {
                   showLatest();
                   list.repaint();
                 }),
         "under 100 ms");
  int wrapped = 0;
  for (int row = 0; row < list.GetItemCount(); ++row) {
    if (list.rowHeight(row) > list.verticalHeader()->defaultSectionSize()) ++wrapped;
  }
  std::printf("  (%d rows, %d of them wrapped)\n", list.GetItemCount(), wrapped);

  Report("an older page put above 200 rows",
         Measure(
             30, [&] { list.ShowOlder(); }, showLatest),
         "no jump a user sees");
  std::string found;
  Report("search, the hit 2,000 rows back",
         Measure(
             10, [&] { found = list.FindNext(Utf8ToSjis("needle")); }, showLatest),
         "under 1 s");
  std::printf("  (%s, %d rows loaded)\n", SjisToUtf8(found).c_str(), list.GetItemCount());
  return 0;
}
