/*
 * Passes each history call on to the store of the current account, which is opened at first use
 * and kept until the account changes. The mutex guards the account, the store pointer and the
 * problem text. The store's own calls run outside it on a shared pointer, so a change of account
 * in the middle of a call cannot destroy the store in use. Without a store, reads come back empty
 * and writes do nothing.
 */
#include "ChatHistory.h"

#include <chrono>

#include "TextUtil.h"

namespace {

std::int64_t SystemNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

ChatHistory::ChatHistory(std::string addressBookPath, WallClock clock)
    : addressBookPath_(std::move(addressBookPath)), clock_(clock ? clock : SystemNow) {}

void ChatHistory::SetAccount(const std::string& ownAddress) {
  std::lock_guard lock(mutex_);
  // Addresses that differ only in ASCII case count as the same account and keep the open store
  // with its problem text.
  if (LowerAscii(ownAddress) == LowerAscii(account_)) return;
  account_ = ownAddress;
  store_.reset();
  opened_ = false;
  problem_.clear();
}

std::string ChatHistory::Account() const {
  std::lock_guard lock(mutex_);
  return account_;
}

std::shared_ptr<HistoryStore> ChatHistory::Store() {
  std::lock_guard lock(mutex_);
  if (!opened_ && !account_.empty()) {
    // Set before the attempt, so that a store that fails to open is not tried again on every call;
    // only a change of account clears it.
    opened_ = true;
    store_ = HistoryStore::Open(HistoryPath(addressBookPath_, account_), &problem_);
  }
  return store_;
}

std::optional<std::int64_t> ChatHistory::Add(const HistoryLine& line) {
  std::shared_ptr<HistoryStore> store = Store();
  if (!store) return std::nullopt;
  std::optional<std::int64_t> id = store->Add(line);
  if (!id) {
    // Store() has released the mutex by now, so it is taken again just for the text.
    std::lock_guard lock(mutex_);
    problem_ = "a row could not be written";
  }
  return id;
}

void ChatHistory::SetState(std::int64_t id, LineState state) {
  if (std::shared_ptr<HistoryStore> store = Store()) store->SetState(id, state);
}

void ChatHistory::AddEvent(const EventRow& row, const std::string& file) {
  // Rows of no address tell of this copy alone, not of a conversation.
  if (row.address.empty()) return;
  HistoryLine line;
  line.time = Now();
  line.peer = row.address;
  line.sender = row.address;
  line.kind = LineKind::Event;
  line.text = row.message;
  line.file = file;
  Add(line);
}

std::optional<HistoryLine> ChatHistory::Find(std::int64_t id) {
  std::shared_ptr<HistoryStore> store = Store();
  return store ? store->Find(id) : std::nullopt;
}

std::vector<HistoryLine> ChatHistory::Latest(const std::string& peer, std::size_t limit,
                                             std::optional<std::int64_t> before) {
  std::shared_ptr<HistoryStore> store = Store();
  return store ? store->Latest(peer, limit, before) : std::vector<HistoryLine>{};
}

std::vector<HistoryLine> ChatHistory::Search(const std::string& peer, const std::string& words,
                                             std::size_t limit) {
  std::shared_ptr<HistoryStore> store = Store();
  return store ? store->Search(peer, words, limit) : std::vector<HistoryLine>{};
}

std::optional<std::string> ChatHistory::LastPeer() {
  std::shared_ptr<HistoryStore> store = Store();
  return store ? store->LastPeer() : std::nullopt;
}

std::string ChatHistory::Problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}
