#pragma once

#include <mutex>

#include "KeyStore.h"

// A key store that lives only in memory, for tests of what uses one.
class MemoryKeyStore : public KeyStore {
 public:
  void Add(const std::string& name, const std::string& email);

  std::vector<PeerKey> Peers() override;
  bool Update(const std::string& email, const EntryChange& change) override;

 private:
  std::mutex mutex_;
  std::vector<PeerKey> entries_;
};
