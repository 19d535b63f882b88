#include "PeerKeyFile.h"

#include <charconv>
#include <mutex>
#include <sstream>

#include "SafetyNumber.h"
#include "SettingsFile.h"
#include "TextUtil.h"
#include "nodeleaf/Dom.h"

namespace {

constexpr const char* kKeyName = "key";
constexpr const char* kNewKeyName = "newkey";
constexpr const char* kPlainName = "plain";
constexpr const char* kStateAttribute = "state";
constexpr const char* kConfirmed = "confirmed";
constexpr const char* kUnconfirmed = "unconfirmed";
constexpr const char* kSealName = "seal";
constexpr const char* kSentAttribute = "sent";
constexpr const char* kFloorAttribute = "floor";
constexpr const char* kTransfersAttribute = "transfers";

std::string ChildPath(int entry, const char* name) {
  return "address/person[" + std::to_string(entry + 1) + "]/" + name;
}

PeerKey EntryAt(const Dom& dom, int i) {
  PeerKey entry;
  entry.name = dom.GetText(ChildPath(i, "name").c_str(), 0);
  entry.email = dom.GetText(ChildPath(i, "email").c_str(), 0);
  const std::string keyPath = ChildPath(i, kKeyName);
  if (std::optional<PublicKey> key = ParsePublicKey(dom.GetText(keyPath.c_str(), 0))) {
    entry.key = *key;
    entry.state = dom.GetAttribute(keyPath.c_str(), kStateAttribute, 0) == kConfirmed
                      ? PeerKey::State::Confirmed
                      : PeerKey::State::Unconfirmed;
  }
  if (entry.state == PeerKey::State::Confirmed) {
    entry.newKey = ParsePublicKey(dom.GetText(ChildPath(i, kNewKeyName).c_str(), 0));
    entry.allowPlain = dom.GetText(ChildPath(i, kPlainName).c_str(), 0) == "1";
  }
  return entry;
}

int IndexOf(const Dom& dom, const std::string& email) {
  const int count = dom.GetCount("address/person");
  for (int i = 0; i < count; ++i) {
    if (EqualsIgnoreCase(dom.GetText(ChildPath(i, "email").c_str(), 0), email)) return i;
  }
  return -1;
}

void SetChild(Dom& dom, int entry, const char* name, const std::string& value) {
  const std::string path = ChildPath(entry, name);
  if (dom.GetCount(path.c_str()) == 0) dom.AddNode("address/person", name, entry);
  dom.SetText(value.c_str(), path.c_str(), 0);
}

void SetKey(Dom& dom, int entry, const PublicKey& key, const char* state) {
  SetChild(dom, entry, kKeyName, PublicKeyText(key));
  dom.SetAttribute(state, ChildPath(entry, kKeyName).c_str(), kStateAttribute, 0);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::int64_t Number(std::string_view text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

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
  for (const std::string& id : memory.transfers) transfers += (transfers.empty() ? "" : " ") + id;
  SetChild(dom, entry, kSealName, steps);
  const std::string path = ChildPath(entry, kSealName);
  dom.SetAttribute(std::to_string(memory.sentUpTo).c_str(), path.c_str(), kSentAttribute, 0);
  dom.SetAttribute(std::to_string(memory.floor).c_str(), path.c_str(), kFloorAttribute, 0);
  dom.SetAttribute(transfers.c_str(), path.c_str(), kTransfersAttribute, 0);
}

// Runs `change` on the entry of `email` under the lock of the settings file and
// saves when it says so; false when there is no such entry or the file fails.
template <typename Change>
bool ChangeEntry(const std::string& path, const std::string& email, Change change) {
  std::lock_guard lock(SettingsFileMutex());
  try {
    Dom dom(path.c_str());
    const int entry = IndexOf(dom, email);
    if (entry < 0) return false;
    if (change(dom, entry, EntryAt(dom, entry))) return dom.Save(path.c_str()) == 1;
    return true;
  } catch (const DomError&) {
    return false;
  }
}

}  // namespace

std::vector<PeerKey> LoadPeerKeys(const std::string& path) {
  std::lock_guard lock(SettingsFileMutex());
  try {
    Dom dom(path.c_str());
    std::vector<PeerKey> entries;
    const int count = dom.GetCount("address/person");
    for (int i = 0; i < count; ++i) entries.push_back(EntryAt(dom, i));
    return entries;
  } catch (const DomError&) {
    return {};
  }
}

std::optional<PeerKey> FindPeerKey(const std::vector<PeerKey>& entries, const std::string& email) {
  for (const PeerKey& entry : entries) {
    if (EqualsIgnoreCase(entry.email, email)) return entry;
  }
  return std::nullopt;
}

KeyReceipt ReceivePeerKey(const std::string& path, const std::string& email, const PublicKey& key) {
  KeyReceipt receipt = KeyReceipt::NotAPeer;
  ChangeEntry(path, email, [&](Dom& dom, int entry, const PeerKey& stored) {
    if (stored.state != PeerKey::State::None && stored.key == key) {
      receipt = KeyReceipt::Unchanged;
      // The old key came back: the new one that waited is forgotten.
      if (stored.newKey) SetChild(dom, entry, kNewKeyName, "");
      return stored.newKey.has_value();
    }
    if (stored.state == PeerKey::State::Confirmed) {
      receipt = stored.newKey == key ? KeyReceipt::Unchanged : KeyReceipt::Changed;
      if (receipt == KeyReceipt::Unchanged) return false;
      SetChild(dom, entry, kNewKeyName, PublicKeyText(key));
      return true;
    }
    receipt = KeyReceipt::Stored;
    SetKey(dom, entry, key, kUnconfirmed);
    return true;
  });
  return receipt;
}

KeyConfirmation ConfirmPeerKey(const std::string& path, const std::string& email,
                               const PublicKey& own, const std::string& typedNumber) {
  KeyConfirmation result = KeyConfirmation::NotAPeer;
  ChangeEntry(path, email, [&](Dom& dom, int entry, const PeerKey& stored) {
    if (stored.state == PeerKey::State::None) {
      result = KeyConfirmation::NoKey;
      return false;
    }
    if (!IsSameNumber(typedNumber, SafetyNumber(own, stored.KeyToConfirm()))) {
      result = KeyConfirmation::WrongNumber;
      return false;
    }
    result = KeyConfirmation::Confirmed;
    SetKey(dom, entry, stored.KeyToConfirm(), kConfirmed);
    if (stored.newKey) SetChild(dom, entry, kNewKeyName, "");
    // A confirmed key guards the peer again, whatever was allowed before.
    if (stored.allowPlain) SetChild(dom, entry, kPlainName, "0");
    return true;
  });
  return result;
}

bool SetPlainAllowed(const std::string& path, const std::string& email, bool allowed) {
  return ChangeEntry(path, email, [&](Dom& dom, int entry, const PeerKey&) {
    SetChild(dom, entry, kPlainName, allowed ? "1" : "0");
    return true;
  });
}

bool UpdateSealMemory(const std::string& path, const std::string& email,
                      const std::function<void(SealMemory&)>& change) {
  return ChangeEntry(path, email, [&](Dom& dom, int entry, const PeerKey&) {
    const SealMemory before = ReadSealMemory(dom, entry);
    SealMemory memory = before;
    change(memory);
    if (memory == before) return false;
    WriteSealMemory(dom, entry, memory);
    return true;
  });
}
