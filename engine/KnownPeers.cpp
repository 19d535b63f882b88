#include "Engine.h"
#include "KeyStore.h"

StringArray Engine::KnownPeers() const {
  KeyStore* book;
  {
    std::lock_guard lock(mutex_);
    book = addressBook_;
    if (book == nullptr) return knownPeers_;
  }
  StringArray addresses;
  for (const PeerKey& entry : book->Peers()) addresses.push_back(entry.email);
  return addresses;
}

void Engine::SetKnownPeers(const StringArray& addresses) {
  std::lock_guard lock(mutex_);
  knownPeers_ = addresses;
  addressBook_ = nullptr;
}

void Engine::LoadKnownPeers(KeyStore& addressBook) {
  std::lock_guard lock(mutex_);
  addressBook_ = &addressBook;
}
