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
  aliceAccount = {kMailServerHost, kMailServerHost, kAlice, accounts[0].user, accounts[0].password};
  bobAccount = {kMailServerHost, kMailServerHost, kBob, accounts[1].user, accounts[1].password};
  alice.engine->SetSettings(aliceAccount);
  bob.engine->SetSettings(bobAccount);
  alice.engine->SetPeerAddress(kBob);
  alice.engine->SetKnownPeers({kBob});
  bob.engine->SetPeerAddress(kAlice);
  bob.engine->SetKnownPeers({kAlice});
  EmptyMailboxes();
}

void MailServerTest::EmptyMailboxes() {
  for (const MailSettings* account : {&aliceAccount, &bobAccount}) {
    for (ExchangeKind kind :
         {ExchangeKind::Chat, ExchangeKind::Request, ExchangeKind::FileInfo,
          ExchangeKind::FileRequest, ExchangeKind::FileData, ExchangeKind::FileRecv}) {
      StringArray mails;
      transport.FetchMails(*account, SubjectMarker(kind), mails);
    }
  }
}

int MailServerTest::Waiting(const MailSettings& account, ExchangeKind kind) {
  MailClient client;
  StringArray mails;
  return client.FetchMails(account.pop, account.user, account.pass, mails, 0, SubjectMarker(kind));
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}
