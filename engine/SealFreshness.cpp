/*
 * Decides whether a sealed mail is new from the stamps and file request ids in the caller's
 * SealMemory, which both functions change only when they return true.
 */
#include "SealFreshness.h"

#include <algorithm>

bool TakeStamp(SealMemory& memory, std::int64_t sent, std::int64_t now) {
  if (sent <= memory.floor || sent < now - kSealedMailLifetime) return false;
  auto at = std::ranges::lower_bound(memory.taken, sent);
  if (at != memory.taken.end() && *at == sent) return false;
  memory.taken.insert(at, sent);
  // The oldest stamp leaves the window and becomes its floor.
  if (memory.taken.size() > kStampsKept) {
    // A late stamp may itself be the front: it becomes the floor, yet counts as taken.
    memory.floor = memory.taken.front();
    memory.taken.erase(memory.taken.begin());
  }
  return true;
}

bool TakeTransfer(SealMemory& memory, const std::string& id) {
  if (std::ranges::find(memory.transfers, id) != memory.transfers.end()) return false;
  memory.transfers.push_back(id);
  if (memory.transfers.size() > kTransfersKept) memory.transfers.erase(memory.transfers.begin());
  return true;
}
