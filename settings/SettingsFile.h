#pragma once

#include <string>
#include <vector>

// The user's mail account, as kept in address.xml.
struct MailSettings {
  std::string smtp;
  std::string pop;
  std::string email;
  std::string user;
  std::string pass;
};

// One address book entry.
struct AddressEntry {
  std::string name;
  std::string email;
};

// address.xml in the start folder. All operations run on one thread and
// never throw: a failure of the XML library is reported in a message box.
std::string GetSettingsPath();
void EnsureSettingsFile();
MailSettings LoadSettings();
void SaveSettings(const MailSettings& settings);
std::vector<AddressEntry> LoadAddressBook();
void AddAddress(const std::string& name, const std::string& address);
