#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SettingsFile.h"

// 1 when the five settings may be used; otherwise shows the warning of the
// first rule that fails and gives 0.
int CheckInput(const MailSettings& settings);
// The warning of the first rule that the five settings fail; nothing when
// they may be used. Says nothing.
const std::string* InputProblem(const MailSettings& settings);

// The port of a decimal text from 1 to 65535; nothing for any other text.
std::optional<std::uint16_t> ParsePort(const std::string& text);

// The poll period of a decimal text from kMinPollSeconds to kMaxPollSeconds;
// nothing for any other text.
inline constexpr std::uint32_t kMinPollSeconds = 1;
inline constexpr std::uint32_t kMaxPollSeconds = 3600;
std::optional<std::uint32_t> ParsePollSeconds(const std::string& text);

// 1 when the pair may be used as a peer; 0 otherwise (a message only for an
// address without a usable at sign).
int CheckAddress(const std::string& name, const std::string& address);

// True when the mail address has an at sign after its first character; says nothing.
bool IsUsableAddress(const std::string& address);

// The password SMTP logs in with: its own, or the POP3 one where TLS protects
// it; none when SMTP goes without a login.
std::string SmtpLoginPassword(const MailSettings& settings);

// A password that the settings send to a mail server without encryption.
struct PasswordInClear {
  bool toSmtp;          // the SMTP server gets it; otherwise the receiving server
  std::string server;   // its name as set
  bool sharedWithSmtp;  // the POP3 password, which SMTP logs in with as well
  bool byImap = false;  // the receiving server is read by IMAP, not POP3
  bool operator==(const PasswordInClear&) const = default;
};
std::vector<PasswordInClear> PasswordsInClear(const MailSettings& settings);

// The dialogs' warning of those passwords (Shift_JIS), one line each; empty when none.
std::string PasswordsInClearWarning(const MailSettings& settings);
