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
//   <newkey>base64</newkey>  a second, different key offered for the address;
//                            sealed="1" when a confirmed peer announced it under
//                            the confirmed key
//   <plain>1</plain>         plain exchanges allowed although a key is confirmed
//   <seal ...>               the seal's memory, above
//   <extension>1</extension> the peer's copy was seen to speak the transfer
//                            extension, so a download may skip the file list
// An entry without them is a peer without a key, as before.
struct PeerKey {
  enum class State { None, Unconfirmed, Confirmed };

  std::string name;
  std::string email;
  State state = State::None;
  PublicKey key{};
  // Before confirmation: another key offered besides `key`, one of them not
  // the peer's. After it: a new key that waits until it is confirmed.
  std::optional<PublicKey> newKey;
  bool newKeySealed = false;
  bool allowPlain = false;
  SealMemory seal;
  bool speaksExtension = false;

  bool operator==(const PeerKey&) const = default;

  // Mails with this peer are sealed and nothing else from it is taken.
  bool Guarded() const { return state == State::Confirmed && !allowPlain; }
  // The keys a confirmation can pick, each by its own safety number: both
  // offered keys before confirmation, the waiting new one or else the
  // confirmed one after it.
  std::vector<PublicKey> KeysToConfirm() const;
  // The keys a sealed mail of this peer may open with.
  std::vector<PublicKey> KeysToOpen() const;
};

// The entries of an address book document with their keys, in file order.
std::vector<PeerKey> ReadPeerKeys(const Dom& dom);
PeerKey ReadPeerKey(const Dom& dom, int entry);
// The index of the first entry whose address is `email`, letter case ignored; -1 when none.
int IndexOfPeer(const Dom& dom, const std::string& email);
// Writes what differs between `before` (as read) and `after` into the entry;
// its name and address stay.
void WritePeerKey(Dom& dom, int entry, const PeerKey& before, const PeerKey& after);

// Takes the entry's keys, plain permission and seal memory away: a peer without a key.
void ForgetPeerKey(Dom& dom, int entry);

// The first entry whose address is `email`, letter case ignored.
std::optional<PeerKey> FindPeerKey(const std::vector<PeerKey>& entries, const std::string& email);

// What a key received from a peer did to its entry.
enum class KeyReceipt {
  NotAPeer,   // no entry has the sender's address: nothing stored
  Stored,     // the entry's first key, to be confirmed
  Unchanged,  // a key the entry holds already
  SecondKey,  // differs from the unconfirmed key: both kept, one is not the peer's
  Claimed,    // differs from the confirmed key, offered in clear: kept aside
  Announced,  // differs from the confirmed key, offered sealed under it: kept aside
  NotKept,    // a further key while two are kept already: dropped
};
// `sealedByPeer`: the offer opened with the confirmed key of the entry. Only
// such an offer replaces a new key kept aside, or, offering the confirmed key
// itself, forgets it.
KeyReceipt ReceivePeerKey(KeyStore& store, const std::string& email, const PublicKey& key,
                          bool sealedByPeer);

enum class KeyConfirmation { Confirmed, NotAPeer, NoKey, WrongNumber };
// Confirms the key of the entry whose safety number with `own` of
// `ownAddress` is `typedNumber`; the other key kept, if any, is forgotten.
KeyConfirmation ConfirmPeerKey(KeyStore& store, const std::string& email, const PublicKey& own,
                               const std::string& ownAddress, const std::string& typedNumber);

// Allows or forbids plain exchanges with a peer whose key is confirmed.
bool SetPlainAllowed(KeyStore& store, const std::string& email, bool allowed);

// Notes whether the peer's copy speaks the transfer extension; the entry is
// written only when that changes.
bool RememberExtension(KeyStore& store, const std::string& email, bool speaks);

// Runs `change` on the seal's memory of the entry of `email` and keeps it;
// false when there is no such entry or it could not be kept.
bool UpdateSealMemory(KeyStore& store, const std::string& email,
                      const std::function<void(SealMemory&)>& change);

// The same on the shared address book of the file at `path` (AddressBook::At).
std::vector<PeerKey> LoadPeerKeys(const std::string& path);
KeyReceipt ReceivePeerKey(const std::string& path, const std::string& email, const PublicKey& key,
                          bool sealedByPeer);
KeyConfirmation ConfirmPeerKey(const std::string& path, const std::string& email,
                               const PublicKey& own, const std::string& ownAddress,
                               const std::string& typedNumber);
bool SetPlainAllowed(const std::string& path, const std::string& email, bool allowed);

bool UpdateSealMemory(const std::string& path, const std::string& email,
                      const std::function<void(SealMemory&)>& change);
