#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MailSecurity.h"

// How the account's mailbox is read.
enum class MailReceive {
  Pop3,  // a POP3 session per look, as always
  Imap,  // one IMAP connection kept open
};

// The user's mail account, as kept in address.xml.
struct MailSettings {
  std::string smtp;
  std::string pop;
  std::string email;
  std::string user;  // POP3
  std::string pass;  // POP3
  // The connection details; a file without them means these values. Each has
  // an initializer, so that a record of the five settings alone is complete.
  std::uint16_t smtpPort = 25;
  MailSecurity smtpSecurity = MailSecurity::None;
  std::string smtpUser{};  // empty: the POP3 one
  std::string smtpPass{};  // empty: the POP3 one with TLS, no AUTH without
  std::uint16_t popPort = 110;
  MailSecurity popSecurity = MailSecurity::None;
  // The receiving server (`pop`) spoken to by IMAP instead, with the POP3 login.
  MailReceive receive = MailReceive::Pop3;
  std::uint16_t imapPort = 143;
  MailSecurity imapSecurity = MailSecurity::None;
  std::string caFile{};           // a CA to trust besides the system's; empty for none
  std::uint32_t pollSeconds = 1;  // the least time between two looks at the mailbox
  // Offer and use the transfer extension (windows of chunks, integrity, resume)
  // with peers that speak it; off, every exchange is the plain one.
  bool extensions = true;

  bool operator==(const MailSettings&) const = default;
};

// One address book entry.
struct AddressEntry {
  std::string name;
  std::string email;
};

// address.xml in the start folder, through its one AddressBook: any thread;
// none throws: a failure of the XML library is reported in a message box.
std::string GetSettingsPath();
void EnsureSettingsFile();
MailSettings LoadSettings();
void SaveSettings(const MailSettings& settings);
std::vector<AddressEntry> LoadAddressBook();
void AddAddress(const std::string& name, const std::string& address);
// What a change of an entry did.
enum class EntryEdit {
  Changed,
  Missing,  // no entry has the address any more
  Taken,    // another entry has the new address
  Failed,   // the file could not be changed (its box shown)
};
// Gives the entry of `email` the name and the address. A new address is a new
// peer: the keys, the plain permission and the seal's memory of the old one
// go with it, since a key is confirmed for one address.
EntryEdit ChangeAddress(const std::string& email, const std::string& name,
                        const std::string& newEmail);
// Deletes the entry of `email` with its keys.
EntryEdit RemoveAddress(const std::string& email);
