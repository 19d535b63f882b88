#include "Engine.h"
#include "SettingsFile.h"

void Engine::LoadKnownPeers() {
  StringArray addresses;
  for (const AddressEntry& entry : LoadAddressBook()) addresses.push_back(entry.email);
  SetKnownPeers(addresses);
}
