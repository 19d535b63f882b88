#pragma once

#include <string>

#include "EngineParties.h"
#include "SealingTransport.h"

// Writes an address book with these entries, none of them with a key.
void WriteAddressBook(const std::string& path, const std::vector<std::string>& peers);

// A copy of the program whose exchanges go through its own sealing layer, with
// an address book and a key file of its own.
struct SealedParty {
  SealedParty(MailTransport& transport, EngineClock& clock, const std::string& email);

  std::string Book() const { return home.Text() + "/address.xml"; }
  const PublicKey& Own() { return sealing.Identity(party.email)->publicKey; }
  // Rewrites the address book with these entries, none of them with a key.
  void WriteBook(const std::vector<std::string>& peers) const;
  std::optional<PeerKey> KeyOf(const std::string& email) const;

  TempFolder home;
  SealingTransport sealing;
  Party party;
};

// The copy of `before` started again: its address book and key, nothing of
// what the run before kept in memory.
struct RestartedParty {
  RestartedParty(MailTransport& transport, EngineClock& clock, const SealedParty& before);

  SealingTransport sealing;
  Party party;
};

// `from` offers its key to `to`; each takes the other's key in one poll round.
void ExchangeKeys(SealedParty& from, SealedParty& to);
// `at` confirms the key it holds of `peer` with the number both sides show.
void ConfirmKey(SealedParty& at, SealedParty& peer);
