#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HistoryLine.h"

struct sqlite3;

// The conversations of one own account in an SQLite database: every chat line
// both ways and the event rows worth keeping, each committed before the call
// returns, with a full-text index of their texts. Several processes of the
// account may write at once; one object may be used from several threads.
class HistoryStore {
 public:
  static constexpr int kSchemaVersion = 3;
  // How long a write waits for another process's to end.
  static constexpr int kBusyTimeout = 5000;

  // Opens the database at `path`, made with mode 0600 when missing and brought
  // to the current schema; nothing, with `problem` saying why, when it cannot be.
  static std::unique_ptr<HistoryStore> Open(const std::string& path,
                                            std::string* problem = nullptr);
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;
  ~HistoryStore();

  // Stores `line` (its id is the store's); its id, or nothing when it could not be written.
  std::optional<std::int64_t> Add(const HistoryLine& line);
  bool SetState(std::int64_t id, LineState state);
  std::optional<HistoryLine> Find(std::int64_t id);
  // The last `limit` rows of `peer` stored before row `before` (all when none), oldest first.
  std::vector<HistoryLine> Latest(const std::string& peer, std::size_t limit,
                                  std::optional<std::int64_t> before = std::nullopt);
  // The peer of the last chat line stored, the conversation a new start goes back to.
  std::optional<std::string> LastPeer();
  // The last `limit` rows of `peer` whose text holds each of the space-separated `words`,
  // oldest first.
  std::vector<HistoryLine> Search(const std::string& peer, const std::string& words,
                                  std::size_t limit);

 private:
  explicit HistoryStore(sqlite3* db) : db_(db) {}
  std::vector<HistoryLine> Query(const std::string& sql, const std::vector<std::string>& texts,
                                 const std::vector<std::int64_t>& numbers);

  std::mutex mutex_;
  sqlite3* db_;
};

// The database of `ownAddress`, in the folder of the address book at `addressBookPath`.
std::string HistoryPath(const std::string& addressBookPath, const std::string& ownAddress);
