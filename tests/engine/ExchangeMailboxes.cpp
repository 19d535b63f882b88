#include "ExchangeMailboxes.h"

#include "ExchangeKind.h"
#include "MailClientTransport.h"

MailSettings AccountSettings(const MailAccount& account) {
  return {kMailServerHost, kMailServerHost, account.address, account.user, account.password};
}

void EmptyExchangeMailboxes(const std::vector<MailAccount>& accounts) {
  MailClientTransport transport;
  for (const MailAccount& account : accounts) {
    for (ExchangeKind kind :
         {ExchangeKind::Chat, ExchangeKind::Request, ExchangeKind::FileInfo,
          ExchangeKind::FileRequest, ExchangeKind::FileData, ExchangeKind::FileRecv}) {
      StringArray mails;
      std::atomic<bool> never = false;
      transport.FetchMails(AccountSettings(account), SubjectMarker(kind), mails, never);
    }
  }
}
