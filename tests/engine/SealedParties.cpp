/*
 * Builds the parties of the sealing tests, each an engine whose mails pass through a
 * SealingTransport with its own address book and home folder. Keys are traded by ExchangeKeys,
 * which must run before ConfirmKey, since only a key already held can be confirmed.
 */
#include "SealedParties.h"

#include "AddressBook.h"
#include "SafetyNumber.h"

SealedParty::SealedParty(MailTransport& transport, EngineClock& clock, const std::string& email)
    : sealing(transport, AddressBook::At(Book()), home.Text()), party(sealing, clock, email) {
  // The sealing layer is constructed before the party that sends through it, so its reports can be
  // tied to the party's rows only here.
  sealing.SetReports(&party.rows);
}

// Works in the folder owned by `before`, which therefore has to outlive this copy.
RestartedParty::RestartedParty(MailTransport& transport, EngineClock& clock,
                               const SealedParty& before)
    : sealing(transport, AddressBook::At(before.Book()), before.home.Text()),
      party(sealing, clock, before.party.email) {
  sealing.SetReports(&party.rows);
}

void SealedParty::WriteBook(const std::vector<std::string>& peers) const {
  WriteAddressBook(Book(), peers);
}

void WriteAddressBook(const std::string& path, const std::vector<std::string>& peers) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<address>\r\n\t<my>\r\n"
      "\t\t<smtp></smtp>\r\n\t\t<pop></pop>\r\n\t\t<email></email>\r\n\t\t<user></user>\r\n"
      "\t\t<pass></pass>\r\n\t</my>\r\n";
  for (const std::string& peer : peers) {
    xml += "\t<person>\r\n\t\t<name>" + peer.substr(0, peer.find('@')) + "</name>\r\n\t\t<email>" +
           peer + "</email>\r\n\t</person>\r\n";
  }
  WriteFileBytes(path, xml + "</address>\r\n");
}

std::optional<PeerKey> SealedParty::KeyOf(const std::string& email) const {
  return FindPeerKey(LoadPeerKeys(Book()), email);
}

void ExchangeKeys(SealedParty& from, SealedParty& to) {
  const std::stop_token never;  // a token nobody stops
  // The order is fixed: the offer must be in the mailbox before `to` polls, and that poll sends
  // the answer which `from` takes last.
  ASSERT_TRUE(from.sealing.OfferKey(from.party.engine->Settings(), to.party.email, never).ok);
  ASSERT_TRUE(to.party.engine->PollRound());
  ASSERT_TRUE(from.party.engine->PollRound());
}

void ConfirmKey(SealedParty& at, SealedParty& peer) {
  // The number is worked out from the peer's side, as it would be read out from there; it fits
  // because both sides get the same one.
  ASSERT_EQ(ConfirmPeerKey(at.Book(), peer.party.email, at.Own(), at.party.email,
                           SafetyNumber(peer.Own(), peer.party.email, at.Own(), at.party.email)),
            KeyConfirmation::Confirmed);
}
