#pragma once

#include <vector>

#include "LocalMailServers.h"
#include "SettingsFile.h"

// How a test account reaches the local servers.
enum class LocalConnection {
  Plain,         // SMTP 25 and POP3 110 in clear
  Submission,    // SMTP 587 STARTTLS with AUTH, POP3 995 TLS: a provider's account
  Wrapped,       // SMTP 465 TLS with AUTH, POP3 110 after STLS
  Imap,          // SMTP 587 STARTTLS with AUTH, IMAP 993 TLS
  ImapStartTls,  // SMTP 465 TLS with AUTH, IMAP 143 after STARTTLS
};

// The settings of a local test account on the loopback servers.
MailSettings AccountSettings(const MailAccount& account,
                             LocalConnection connection = LocalConnection::Plain);

// Takes every exchange mail out of the accounts' mailboxes, so that nothing of
// an earlier run leaks into the next.
void EmptyExchangeMailboxes(const std::vector<MailAccount>& accounts);
