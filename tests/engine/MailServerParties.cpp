/*
 * Prepares two engines for tests against the real local mail servers and offers helpers to count
 * and await mails. SetUp checks the servers before it touches any account, then gives each side
 * its settings and the other as peer, and empties the mailboxes last so that leftovers cannot
 * count.
 */
#include "MailServerParties.h"

#include <thread>

#include "MailClient.h"

void MailServerTest::SetUp() {
  std::string problem = LocalMailServersProblem();
  ASSERT_TRUE(problem.empty()) << problem;
  std::vector<MailAccount> accounts = LocalMailAccounts();
  ASSERT_GE(accounts.size(), 2u);
  ASSERT_EQ(accounts[0].address, kAlice);
  ASSERT_EQ(accounts[1].address, kBob);
  aliceAccount = AccountSettings(accounts[0], Connection());
  bobAccount = AccountSettings(accounts[1], BobConnection());
  alice.engine->SetSettings(aliceAccount);
  bob.engine->SetSettings(bobAccount);
  alice.engine->SetPeerAddress(kBob);
  alice.engine->SetKnownPeers({kBob});
  bob.engine->SetPeerAddress(kAlice);
  bob.engine->SetKnownPeers({kAlice});
  EmptyExchangeMailboxes(accounts);
}

int MailServerTest::Waiting(const MailSettings& account, ExchangeKind kind) {
  return MailsWaiting(account, kind);
}

int MailsWaiting(const MailSettings& account, ExchangeKind kind) {
  MailClient client;
  client.pop3Port = account.popPort;
  client.pop3Security = account.popSecurity;
  client.caFile = account.caFile;
  StringArray mails;
  return client.FetchMails(account.pop, account.user, account.pass, mails, 0, SubjectMarker(kind));
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the deadline, so one that already holds needs no sleep, and
  // one met during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}
