#pragma once

#include <vector>

#include "LocalMailServers.h"
#include "SettingsFile.h"

// The settings of a local test account on the loopback servers.
MailSettings AccountSettings(const MailAccount& account);

// Takes every exchange mail out of the accounts' mailboxes, so that nothing of
// an earlier run leaks into the next.
void EmptyExchangeMailboxes(const std::vector<MailAccount>& accounts);
