/*
 * Turns a test account and a way of connecting into mail settings, and empties mailboxes by
 * fetching what they hold. The emptying uses the plain connection.
 */
#include "ExchangeMailboxes.h"

#include "ExchangeKind.h"
#include "MailClientTransport.h"

MailSettings AccountSettings(const MailAccount& account, LocalConnection connection) {
  MailSettings settings{kMailServerHost, kMailServerHost, account.address, account.user,
                        account.password};
  if (connection == LocalConnection::Plain) return settings;
  const bool imap = connection == LocalConnection::Imap;
  // Imap counts as submission too, so it sends on the same port with STARTTLS; ImapStartTls sends
  // the way Wrapped does.
  const bool submission = connection == LocalConnection::Submission || imap;
  if (imap || connection == LocalConnection::ImapStartTls) {
    settings.receive = MailReceive::Imap;
    settings.imapPort = imap ? kImapsPort : kImapPort;
    settings.imapSecurity = imap ? MailSecurity::Tls : MailSecurity::StartTls;
  }
  settings.smtpPort = submission ? kSubmissionPort : kSubmissionsPort;
  settings.smtpSecurity = submission ? MailSecurity::StartTls : MailSecurity::Tls;
  settings.popPort = submission ? kPop3sPort : 110;
  settings.popSecurity = submission ? MailSecurity::Tls : MailSecurity::StartTls;
  settings.caFile = account.caFile;
  return settings;
}

void EmptyExchangeMailboxes(const std::vector<MailAccount>& accounts) {
  MailClientTransport transport;
  for (const MailAccount& account : accounts) {
    // Fetching takes the mails out, and they are dropped with the local variable. A kind added to
    // ExchangeKind must be added here as well, or its mails stay for the next run.
    for (ExchangeKind kind : {ExchangeKind::Chat, ExchangeKind::Request, ExchangeKind::FileInfo,
                              ExchangeKind::FileRequest, ExchangeKind::FileData,
                              ExchangeKind::FileRecv, ExchangeKind::KeyOffer}) {
      MailsByKind mails;
      const std::stop_token never;  // a token nobody stops
      transport.FetchMails(AccountSettings(account), {kind}, mails, never);
    }
  }
}
