#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PeerKeyFile.h"

// Where the peers and their keys are kept: the address book file for the
// programs, memory for tests. Any thread.
class KeyStore {
 public:
  // Returns true when it changed the entry.
  using EntryChange = std::function<bool(PeerKey& entry)>;

  virtual ~KeyStore() = default;

  // Every entry with its key, in address book order; empty when none can be read.
  virtual std::vector<PeerKey> Peers() = 0;
  // Runs `change` on the first entry of `email` (letter case ignored) while no
  // other change of the store can run, and keeps what it changed (name and
  // address stay). False when there is no such entry or the change could not be kept.
  // `change` must not use the store itself: the store is locked while it runs.
  virtual bool Update(const std::string& email, const EntryChange& change) = 0;

  std::optional<PeerKey> Find(const std::string& email) { return FindPeerKey(Peers(), email); }
};
