/*
 * Keeps a small list, under one mutex, of transfers whose cancel may have to be repeated.
 * ChunkCame says whether to send it again, and CancelSent counts each repeat until the entry
 * lapses.
 */
#include "GivenUpTransfers.h"

#include <algorithm>

#include "TextUtil.h"

void GivenUpTransfers::Add(const std::string& peer, const std::string& id, std::uint32_t now) {
  std::lock_guard lock(mutex_);
  Forget(now);
  // A repeated Add keeps the first time and count.
  if (Find(peer, id) != nullptr) return;
  // Entries are appended, so the front one is the oldest.
  if (transfers_.size() >= kMostKept) transfers_.erase(transfers_.begin());
  transfers_.push_back({peer, id, now, 0});
}

bool GivenUpTransfers::ChunkCame(const std::string& peer, const std::string& id,
                                 std::uint32_t now) {
  std::lock_guard lock(mutex_);
  Forget(now);
  const GivenUp* transfer = Find(peer, id);
  return transfer != nullptr && transfer->sends < kCancelSends;
}

void GivenUpTransfers::CancelSent(const std::string& peer, const std::string& id) {
  std::lock_guard lock(mutex_);
  if (GivenUp* transfer = Find(peer, id)) ++transfer->sends;
}

void GivenUpTransfers::Ended(const std::string& peer, const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(transfers_, [&](const GivenUp& transfer) {
    return transfer.id == id && EqualsIgnoreCase(transfer.peer, peer);
  });
}

bool GivenUpTransfers::Empty(std::uint32_t now) {
  std::lock_guard lock(mutex_);
  Forget(now);
  return transfers_.empty();
}

void GivenUpTransfers::Forget(std::uint32_t now) {
  std::erase_if(transfers_, [&](const GivenUp& transfer) {
    // Unsigned subtraction survives a wrap of the tick count: since 4294967000 and now 704 give
    // 1000, below kMemory.
    return now - transfer.since >= kMemory || transfer.sends >= kCancelSends;
  });
}

// Call with mutex_ held; the pointer is valid only until transfers_ changes.
GivenUpTransfers::GivenUp* GivenUpTransfers::Find(const std::string& peer, const std::string& id) {
  auto found = std::ranges::find_if(transfers_, [&](const GivenUp& transfer) {
    return transfer.id == id && EqualsIgnoreCase(transfer.peer, peer);
  });
  return found == transfers_.end() ? nullptr : &*found;
}
