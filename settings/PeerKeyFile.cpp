/*
 * Reads and writes the key records in an address book document and decides what becomes of a key
 * received for a peer. Changes run as callbacks inside KeyStore::Update; for a file, the entry is
 * read into a PeerKey, changed and handed to WritePeerKey, which writes just what differs. A first
 * key is stored unconfirmed, a second may be kept beside it, and ConfirmPeerKey makes the one that
 * matches the typed number the confirmed key.
 */
#include "PeerKeyFile.h"

#include <sstream>

#include "AddressBook.h"
#include "DecimalText.h"
#include "KeyStore.h"
#include "SafetyNumber.h"
#include "TextUtil.h"
#include "nodeleaf/Dom.h"

namespace {

constexpr const char* kKeyName = "key";
constexpr const char* kNewKeyName = "newkey";
constexpr const char* kPlainName = "plain";
constexpr const char* kExtensionName = "extension";
constexpr const char* kStateAttribute = "state";
constexpr const char* kSealedAttribute = "sealed";
constexpr const char* kConfirmed = "confirmed";
constexpr const char* kUnconfirmed = "unconfirmed";
constexpr const char* kSealName = "seal";
constexpr const char* kSentAttribute = "sent";
constexpr const char* kFloorAttribute = "floor";
constexpr const char* kTransfersAttribute = "transfers";

// Entries count from 0 in the code but from 1 in the path: entry 0 with "key" gives
// address/person[1]/key.
std::string ChildPath(int entry, const char* name) {
  return "address/person[" + std::to_string(entry + 1) + "]/" + name;
}

void SetChild(Dom& dom, int entry, const char* name, const std::string& value) {
  const std::string path = ChildPath(entry, name);
  if (dom.GetCount(path.c_str()) == 0) dom.AddNode("address/person", name, entry);
  dom.SetText(value.c_str(), path.c_str(), 0);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::int64_t Number(std::string_view text) { return ParseDecimal<std::int64_t>(text).value_or(0); }

// Numbers that do not read count as 0: a damaged memory holds less, and the
// lifetime of sealed mails still bounds what comes in again.
SealMemory ReadSealMemory(const Dom& dom, int entry) {
  const std::string path = ChildPath(entry, kSealName);
  SealMemory memory;
  memory.sentUpTo = Number(dom.GetAttribute(path.c_str(), kSentAttribute, 0));
  memory.floor = Number(dom.GetAttribute(path.c_str(), kFloorAttribute, 0));
  memory.transfers = Words(dom.GetAttribute(path.c_str(), kTransfersAttribute, 0));
  std::int64_t stamp = memory.floor;
  for (const std::string& step : Words(dom.GetText(path.c_str(), 0))) {
    // Each number is the step from the stamp before it, the first from the floor: floor 100 with
    // the text "5 3" gives 105 and 108. An unreadable step adds 0 and so repeats the stamp before
    // it.
    stamp += Number(step);
    memory.taken.push_back(stamp);
  }
  return memory;
}

void WriteSealMemory(Dom& dom, int entry, const SealMemory& memory) {
  std::string steps;
  std::int64_t before = memory.floor;
  for (std::int64_t stamp : memory.taken) {
    steps += (steps.empty() ? "" : " ") + std::to_string(stamp - before);
    before = stamp;
  }
  std::string transfers;
  // Ids are joined by spaces and split again at white space, so an id must not contain any.
  for (const std::string& id : memory.transfers) transfers += (transfers.empty() ? "" : " ") + id;
  // Comes before the attributes are set, since it adds the element when the entry has none yet.
  SetChild(dom, entry, kSealName, steps);
  const std::string path = ChildPath(entry, kSealName);
  dom.SetAttribute(std::to_string(memory.sentUpTo).c_str(), path.c_str(), kSentAttribute, 0);
  dom.SetAttribute(std::to_string(memory.floor).c_str(), path.c_str(), kFloorAttribute, 0);
  dom.SetAttribute(transfers.c_str(), path.c_str(), kTransfersAttribute, 0);
}

void KeepAside(PeerKey& entry, const PublicKey& key, bool sealed) {
  entry.newKey = key;
  entry.newKeySealed = sealed;
}

// Before confirmation nobody vouches for any key: a second one is kept beside
// the first, never instead of it.
KeyReceipt ReceiveUnconfirmed(PeerKey& entry, const PublicKey& key) {
  if (entry.state == PeerKey::State::None) {
    entry.state = PeerKey::State::Unconfirmed;
    entry.key = key;
    return KeyReceipt::Stored;
  }
  // A repeat of either key changes nothing, and once two are held a third is refused.
  if (entry.key == key || entry.newKey == key) return KeyReceipt::Unchanged;
  if (entry.newKey) return KeyReceipt::NotKept;
  KeepAside(entry, key, false);
  return KeyReceipt::SecondKey;
}

// After confirmation only the peer itself, sealing under the confirmed key,
// can replace or withdraw a new key kept aside.
KeyReceipt ReceiveConfirmed(PeerKey& entry, const PublicKey& key, bool sealedByPeer) {
  if (entry.key == key) {
    // The peer sealing its confirmed key again withdraws the key kept aside; the same key unsealed
    // leaves that one in place.
    if (sealedByPeer) {
      entry.newKey.reset();
      entry.newKeySealed = false;
    }
    return KeyReceipt::Unchanged;
  }
  if (entry.newKey && !sealedByPeer) {
    return entry.newKey == key ? KeyReceipt::Unchanged : KeyReceipt::NotKept;
  }
  // A key kept aside unsealed passes this test when the peer now seals it, so it is stored again
  // as sealed and reported as announced.
  if (entry.newKey == key && entry.newKeySealed) return KeyReceipt::Unchanged;
  KeepAside(entry, key, sealedByPeer);
  return sealedByPeer ? KeyReceipt::Announced : KeyReceipt::Claimed;
}

}  // namespace

// With a confirmed key, a new key beside it is the one left to confirm; while unconfirmed, both
// keys are candidates.
std::vector<PublicKey> PeerKey::KeysToConfirm() const {
  if (state == State::None) return {};
  if (state == State::Confirmed) return {newKey ? *newKey : key};
  if (newKey) return {key, *newKey};
  return {key};
}

// A new key beside a confirmed one opens nothing until it is confirmed itself.
std::vector<PublicKey> PeerKey::KeysToOpen() const {
  if (state == State::None) return {};
  if (state == State::Unconfirmed && newKey) return {key, *newKey};
  return {key};
}

PeerKey ReadPeerKey(const Dom& dom, int i) {
  PeerKey entry;
  entry.name = dom.GetText(ChildPath(i, "name").c_str(), 0);
  entry.email = dom.GetText(ChildPath(i, "email").c_str(), 0);
  const std::string keyPath = ChildPath(i, kKeyName);
  if (std::optional<PublicKey> key = ParsePublicKey(dom.GetText(keyPath.c_str(), 0))) {
    entry.key = *key;
    // Any state text other than "confirmed" counts as unconfirmed, so a damaged attribute does not
    // raise the trust in a key.
    entry.state = dom.GetAttribute(keyPath.c_str(), kStateAttribute, 0) == kConfirmed
                      ? PeerKey::State::Confirmed
                      : PeerKey::State::Unconfirmed;
  }
  // Read before the return below, so that the seal memory and the extension flag are also known
  // for an entry without a key.
  entry.seal = ReadSealMemory(dom, i);
  entry.speaksExtension = dom.GetText(ChildPath(i, kExtensionName).c_str(), 0) == "1";
  if (entry.state == PeerKey::State::None) return entry;
  const std::string newKeyPath = ChildPath(i, kNewKeyName);
  entry.newKey = ParsePublicKey(dom.GetText(newKeyPath.c_str(), 0));
  // Keeps the rule that a new key differs from the current one.
  if (entry.newKey == entry.key) entry.newKey.reset();
  if (entry.state == PeerKey::State::Confirmed) {
    entry.newKeySealed =
        entry.newKey && dom.GetAttribute(newKeyPath.c_str(), kSealedAttribute, 0) == "1";
    entry.allowPlain = dom.GetText(ChildPath(i, kPlainName).c_str(), 0) == "1";
  }
  return entry;
}

std::vector<PeerKey> ReadPeerKeys(const Dom& dom) {
  std::vector<PeerKey> entries;
  const int count = dom.GetCount("address/person");
  for (int i = 0; i < count; ++i) entries.push_back(ReadPeerKey(dom, i));
  return entries;
}

// The first match wins, as in FindPeerKey, so a later entry with the same address is not reached.
int IndexOfPeer(const Dom& dom, const std::string& email) {
  const int count = dom.GetCount("address/person");
  for (int i = 0; i < count; ++i) {
    if (EqualsIgnoreCase(dom.GetText(ChildPath(i, "email").c_str(), 0), email)) return i;
  }
  return -1;
}

// A part that is equal in before and after is normally left as the document has it, so before must
// be what was read from this same entry. Name and email are not written.
void WritePeerKey(Dom& dom, int entry, const PeerKey& before, const PeerKey& after) {
  const bool keyChanged = after.state != before.state || after.key != before.key;
  if (keyChanged) {
    const bool none = after.state == PeerKey::State::None;
    // Empty text does not parse as a public key, so the entry reads back without one.
    SetChild(dom, entry, kKeyName, none ? "" : PublicKeyText(after.key));
    dom.SetAttribute(after.state == PeerKey::State::Confirmed ? kConfirmed : kUnconfirmed,
                     ChildPath(entry, kKeyName).c_str(), kStateAttribute, 0);
  }
  // Some are read only beside a confirmed key: one left from before would
  // count once the key is confirmed.
  auto differs = [&](const char* name, bool changed) {
    // For example, a plain "1" beside an unconfirmed key is not read, so allowPlain can be false
    // both before and after confirming; as the key state changed and the element exists, "0" is
    // still written over it.
    return changed || (keyChanged && dom.GetCount(ChildPath(entry, name).c_str()) > 0);
  };
  if (differs(kNewKeyName,
              after.newKey != before.newKey || after.newKeySealed != before.newKeySealed)) {
    SetChild(dom, entry, kNewKeyName, after.newKey ? PublicKeyText(*after.newKey) : "");
    dom.SetAttribute(after.newKeySealed ? "1" : "0", ChildPath(entry, kNewKeyName).c_str(),
                     kSealedAttribute, 0);
  }
  if (differs(kPlainName, after.allowPlain != before.allowPlain)) {
    SetChild(dom, entry, kPlainName, after.allowPlain ? "1" : "0");
  }
  if (after.seal != before.seal) WriteSealMemory(dom, entry, after.seal);
  if (after.speaksExtension != before.speaksExtension) {
    SetChild(dom, entry, kExtensionName, after.speaksExtension ? "1" : "0");
  }
}

void ForgetPeerKey(Dom& dom, int entry) {
  // The extension element is not in this list and stays.
  for (const char* name : {kKeyName, kNewKeyName, kPlainName, kSealName}) {
    const std::string path = ChildPath(entry, name);
    // Removes index 0 until nothing is left there, so duplicate elements go too.
    while (dom.RemoveElement(path.c_str(), 0) == 1) {
    }
  }
}

std::optional<PeerKey> FindPeerKey(const std::vector<PeerKey>& entries, const std::string& email) {
  for (const PeerKey& entry : entries) {
    if (EqualsIgnoreCase(entry.email, email)) return entry;
  }
  return std::nullopt;
}

KeyReceipt ReceivePeerKey(KeyStore& store, const std::string& email, const PublicKey& key,
                          bool sealedByPeer) {
  // Stays the answer when the store has no such entry, as the callback then does not run.
  KeyReceipt receipt = KeyReceipt::NotAPeer;
  store.Update(email, [&](PeerKey& entry) {
    const PeerKey before = entry;
    receipt = entry.state == PeerKey::State::Confirmed ? ReceiveConfirmed(entry, key, sealedByPeer)
                                                       : ReceiveUnconfirmed(entry, key);
    return entry != before;
  });
  return receipt;
}

KeyConfirmation ConfirmPeerKey(KeyStore& store, const std::string& email, const PublicKey& own,
                               const std::string& ownAddress, const std::string& typedNumber) {
  KeyConfirmation result = KeyConfirmation::NotAPeer;
  store.Update(email, [&](PeerKey& entry) {
    if (entry.state == PeerKey::State::None) {
      result = KeyConfirmation::NoKey;
      return false;
    }
    result = KeyConfirmation::WrongNumber;
    for (const PublicKey& key : entry.KeysToConfirm()) {
      // The peer's address is taken as stored, since the caller's spelling may differ in letter
      // case and the number is computed from it.
      if (!IsSameNumber(typedNumber, SafetyNumber(own, ownAddress, key, entry.email))) continue;
      result = KeyConfirmation::Confirmed;
      entry.state = PeerKey::State::Confirmed;
      // The match may be the key kept aside, which then replaces the current one. The loop runs
      // over copies, so changing the entry here does not disturb it.
      entry.key = key;
      entry.newKey.reset();
      entry.newKeySealed = false;
      // A confirmed key guards the peer again, whatever was allowed before.
      entry.allowPlain = false;
      return true;
    }
    return false;
  });
  return result;
}

bool SetPlainAllowed(KeyStore& store, const std::string& email, bool allowed) {
  return store.Update(email, [&](PeerKey& entry) {
    entry.allowPlain = allowed;
    // Counts as a change even when the value is the same, so the store keeps it again.
    return true;
  });
}

bool RememberExtension(KeyStore& store, const std::string& email, bool speaks) {
  return store.Update(email, [&](PeerKey& entry) {
    const bool changed = entry.speaksExtension != speaks;
    entry.speaksExtension = speaks;
    return changed;
  });
}

bool UpdateSealMemory(KeyStore& store, const std::string& email,
                      const std::function<void(SealMemory&)>& change) {
  return store.Update(email, [&](PeerKey& entry) {
    const SealMemory before = entry.seal;
    // The callback gets the seal memory alone, so it cannot touch keys or states; the comparison
    // after it spares the address book a save when nothing changed.
    change(entry.seal);
    return entry.seal != before;
  });
}

// The overloads that take a path go through AddressBook::At, so callers giving the same path share
// one object and its lock.
std::vector<PeerKey> LoadPeerKeys(const std::string& path) { return AddressBook::At(path).Peers(); }

KeyReceipt ReceivePeerKey(const std::string& path, const std::string& email, const PublicKey& key,
                          bool sealedByPeer) {
  return ReceivePeerKey(AddressBook::At(path), email, key, sealedByPeer);
}

KeyConfirmation ConfirmPeerKey(const std::string& path, const std::string& email,
                               const PublicKey& own, const std::string& ownAddress,
                               const std::string& typedNumber) {
  return ConfirmPeerKey(AddressBook::At(path), email, own, ownAddress, typedNumber);
}

bool SetPlainAllowed(const std::string& path, const std::string& email, bool allowed) {
  return SetPlainAllowed(AddressBook::At(path), email, allowed);
}

bool UpdateSealMemory(const std::string& path, const std::string& email,
                      const std::function<void(SealMemory&)>& change) {
  return UpdateSealMemory(AddressBook::At(path), email, change);
}
