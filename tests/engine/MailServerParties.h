#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "EngineParties.h"
#include "ExchangeMailboxes.h"
#include "LocalMailServers.h"
#include "MailClientTransport.h"

// Alice and Bob as two copies of the program with their own start folders,
// talking through the real local servers. A test fails at once, saying how to
// start the servers, when they are down.
class MailServerTest : public ::testing::Test {
 protected:
  MailClientTransport transport;
  SystemClock clock;
  MessageBoxRecorder boxes;
  MailSettings aliceAccount;
  MailSettings bobAccount;
  Party alice{transport, clock, kAlice};
  Party bob{transport, clock, kBob};

  void SetUp() override;
  // How both accounts reach the servers; Bob's may differ.
  virtual LocalConnection Connection() const { return LocalConnection::Plain; }
  virtual LocalConnection BobConnection() const { return Connection(); }

  // Mails of the kind waiting in the account's mailbox, without taking them.
  int Waiting(const MailSettings& account, ExchangeKind kind);
};

// Mails of the kind waiting in the account's mailbox, without taking them.
int MailsWaiting(const MailSettings& account, ExchangeKind kind);

// Polls `done` every 50 ms for at most `limit`; mail delivery is asynchronous.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(30));
