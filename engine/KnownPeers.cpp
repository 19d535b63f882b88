/*
 * Answers which peers the engine knows and which of them speak the extension, from a loaded
 * address book or else a plain list. The mutex covers the pointer and the list; the book is used
 * after the lock is released, so it must outlive these calls.
 */
#include "Engine.h"
#include "KeyStore.h"
#include "PeerKeyFile.h"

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
  // Whichever of SetKnownPeers and LoadKnownPeers ran last decides the source.
  addressBook_ = nullptr;
}

void Engine::LoadKnownPeers(KeyStore& addressBook) {
  std::lock_guard lock(mutex_);
  addressBook_ = &addressBook;
}

bool Engine::FileListNeededFor(const std::string& peer) const {
  return !Settings().extensions || !SpeaksExtension(peer);
}

bool Engine::SpeaksExtension(const std::string& peer) const {
  KeyStore* book;
  {
    std::lock_guard lock(mutex_);
    book = addressBook_;
  }
  if (book == nullptr) return false;
  std::optional<PeerKey> entry = book->Find(peer);
  return entry && entry->speaksExtension;
}

void Engine::RememberExtension(const std::string& peer, bool speaks) {
  KeyStore* book;
  {
    std::lock_guard lock(mutex_);
    book = addressBook_;
  }
  if (book != nullptr) ::RememberExtension(*book, peer, speaks);
}
