/*
 * Keeps entries in a vector under one mutex, which is held while a change callback runs.
 */
#include "MemoryKeyStore.h"

#include "TextUtil.h"

void MemoryKeyStore::Add(const std::string& name, const std::string& email) {
  std::lock_guard lock(mutex_);
  PeerKey entry;
  entry.name = name;
  entry.email = email;
  entries_.push_back(std::move(entry));
}

std::vector<PeerKey> MemoryKeyStore::Peers() {
  std::lock_guard lock(mutex_);
  return entries_;
}

bool MemoryKeyStore::Update(const std::string& email, const EntryChange& change) {
  std::lock_guard lock(mutex_);
  for (PeerKey& entry : entries_) {
    if (!EqualsIgnoreCase(entry.email, email)) continue;
    // Works on a copy, so a callback that returns false leaves the entry as it was.
    PeerKey changed = entry;
    if (change(changed)) {
      changed.name = entry.name;
      changed.email = entry.email;
      entry = std::move(changed);
    }
    // Reports that the entry was found, even when nothing changed.
    return true;
  }
  return false;
}
