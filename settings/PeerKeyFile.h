#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IdentityKey.h"

class Dom;
class KeyStore;

// What the seal remembers of a peer, in its entry so that it holds across
// restarts and processes:
//   <seal sent="ms" floor="ms" transfers="id ...">steps</seal>
// the steps being the stamps taken, each as its distance to the one before
// (the first to the floor).
struct SealMemory {
  bool operator==(const SealMemory&) const = default;
  std::int64_t sentUpTo = 0;           // the own mails to the peer were stamped below this
  std::int64_t floor = 0;              // no stamp at or below this is taken
  std::vector<std::int64_t> taken;     // the stamps taken above the floor, ascending
  std::vector<std::string> transfers;  // ids of the file requests taken, oldest first
};

// A peer's public key in its address book entry, as optional children of
// `person`:
//   <key state="unconfirmed|confirmed">base64 of 32 bytes</key>
//   <newkey>base64</newkey>  a different key offered after one was confirmed
//   <plain>1</plain>         plain exchanges allowed although a key is confirmed
//   <seal ...>               the seal's memory, above
// An entry without them is a peer without a key, as before.
struct PeerKey {
  enum class State { None, Unconfirmed, Confirmed };

  std::string name;
  std::string email;
  State state = State::None;
  PublicKey key{};
  std::optional<PublicKey> newKey;
  bool allowPlain = false;
  SealMemory seal;

  bool operator==(const PeerKey&) const = default;

  // Mails with this peer are sealed and nothing else from it is taken.
  bool Guarded() const { return state == State::Confirmed && !allowPlain; }
  // The key the safety number is formed with: the waiting new one, or the stored one.
  const PublicKey& KeyToConfirm() const { return newKey ? *newKey : key; }
};

// The entries of an address book document with their keys, in file order.
std::vector<PeerKey> ReadPeerKeys(const Dom& dom);
PeerKey ReadPeerKey(const Dom& dom, int entry);
// The index of the first entry whose address is `email`, letter case ignored; -1 when none.
int IndexOfPeer(const Dom& dom, const std::string& email);
// Writes what differs between `before` (as read) and `after` into the entry;
// its name and address stay.
void WritePeerKey(Dom& dom, int entry, const PeerKey& before, const PeerKey& after);

// The first entry whose address is `email`, letter case ignored.
std::optional<PeerKey> FindPeerKey(const std::vector<PeerKey>& entries, const std::string& email);

// What a key received from a peer did to its entry.
enum class KeyReceipt {
  NotAPeer,   // no entry has the sender's address: nothing stored
  Stored,     // a first or replaced unconfirmed key, to be confirmed
  Unchanged,  // the key the entry holds already
  Changed,    // differs from the confirmed key: kept aside until confirmed
};
KeyReceipt ReceivePeerKey(KeyStore& store, const std::string& email, const PublicKey& key);

enum class KeyConfirmation { Confirmed, NotAPeer, NoKey, WrongNumber };
// Confirms the entry's key when `typedNumber` is the safety number of `own`
// and that key; a waiting new key then replaces the old one.
KeyConfirmation ConfirmPeerKey(KeyStore& store, const std::string& email, const PublicKey& own,
                               const std::string& typedNumber);

// Allows or forbids plain exchanges with a peer whose key is confirmed.
bool SetPlainAllowed(KeyStore& store, const std::string& email, bool allowed);

// Runs `change` on the seal's memory of the entry of `email` and keeps it;
// false when there is no such entry or it could not be kept.
bool UpdateSealMemory(KeyStore& store, const std::string& email,
                      const std::function<void(SealMemory&)>& change);

// The same on the shared address book of the file at `path` (AddressBook::At).
std::vector<PeerKey> LoadPeerKeys(const std::string& path);
KeyReceipt ReceivePeerKey(const std::string& path, const std::string& email, const PublicKey& key);
KeyConfirmation ConfirmPeerKey(const std::string& path, const std::string& email,
                               const PublicKey& own, const std::string& typedNumber);
bool SetPlainAllowed(const std::string& path, const std::string& email, bool allowed);

bool UpdateSealMemory(const std::string& path, const std::string& email,
                      const std::function<void(SealMemory&)>& change);
