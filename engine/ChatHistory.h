#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventSink.h"
#include "HistoryStore.h"

// The history of the account the engine runs as: the store of its own address,
// opened at its first use beside the address book. Used from the engine's
// threads and the window's at once.
class ChatHistory {
 public:
  // Milliseconds since 1970 UTC; the system's clock unless a test sets one.
  using WallClock = std::function<std::int64_t()>;

  explicit ChatHistory(std::string addressBookPath, WallClock clock = {});

  // From now on rows go to the store of `ownAddress`.
  void SetAccount(const std::string& ownAddress);
  std::string Account() const;
  std::int64_t Now() const { return clock_(); }

  // Stores the row; its id, or nothing when there is no store or the row
  // could not be written (the failure is in Problem()).
  std::optional<std::int64_t> Add(const HistoryLine& line);
  void SetState(std::int64_t id, LineState state);
  // An event row of the engine or the sealing layer, kept under its address;
  // `file`: the name in Down of the file a finished download's row tells of.
  void AddEvent(const EventRow& row, const std::string& file = {});
  std::optional<HistoryLine> Find(std::int64_t id);
  std::vector<HistoryLine> Latest(const std::string& peer, std::size_t limit,
                                  std::optional<std::int64_t> before = std::nullopt);
  std::optional<std::string> LastPeer();
  std::vector<HistoryLine> Search(const std::string& peer, const std::string& words,
                                  std::size_t limit);
  // Why the store of the account could not be opened or written; empty when it could.
  std::string Problem() const;

 private:
  std::shared_ptr<HistoryStore> Store();

  const std::string addressBookPath_;
  const WallClock clock_;
  mutable std::mutex mutex_;
  std::string account_;
  std::shared_ptr<HistoryStore> store_;
  bool opened_ = false;  // tried for account_
  std::string problem_;
};
