#pragma once

#include <string>
#include <vector>

// The real servers of scripts/mail-servers.sh on 127.0.0.1 (SMTP 25, POP3 110).
inline constexpr const char* kMailServerHost = "127.0.0.1";

struct MailAccount {
  std::string name;
  std::string address;
  std::string user;
  std::string password;
};

// The fixed test accounts, as the script's "accounts" command prints them.
std::vector<MailAccount> LocalMailAccounts();

// Empty when both servers greet; otherwise what is wrong and how to start them.
std::string LocalMailServersProblem();
