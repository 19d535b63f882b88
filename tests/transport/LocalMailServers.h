#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The real servers of scripts/mail-servers.sh on 127.0.0.1: SMTP 25 in clear,
// submission 587 (STARTTLS, AUTH) and 465 (TLS, AUTH); POP3 110 (STLS
// offered) and 995 (TLS); IMAP 143 (STARTTLS offered) and 993 (TLS). The TLS ports' certificate
// names 127.0.0.1 and localhost and comes from the test CA of the account's CA file.
inline constexpr const char* kMailServerHost = "127.0.0.1";
inline constexpr unsigned kSubmissionPort = 587;
inline constexpr unsigned kSubmissionsPort = 465;
inline constexpr unsigned kPop3sPort = 995;
inline constexpr unsigned kImapPort = 143;
inline constexpr unsigned kImapsPort = 993;

struct MailAccount {
  std::string name;
  std::string address;
  std::string user;
  std::string password;
  std::string caFile;
};

// The fixed test accounts, as the script's "accounts" command prints them.
std::vector<MailAccount> LocalMailAccounts();

// Runs scripts/mail-servers.sh with the command ("start", "stop"); true on success.
bool RunMailServersScript(const std::string& command);

// The number of mails in the account's mailbox by a POP3 session of its own,
// deleting them all when asked; -1 when the mailbox cannot be read.
int CountMailboxMails(const MailAccount& account, bool deleteAll);

// The Maildir folder the servers keep the mailbox of `user` in.
std::filesystem::path MailboxFolder(const std::string& user);

// Empty when every port answers; otherwise what is wrong and how to start them.
std::string LocalMailServersProblem();

// A file chunk mail as the engine sends it: these header lines after the
// marker in the subject, and as body the base64 text of 786,432 random bytes,
// 1,048,576 characters on one line.
inline constexpr const char* kChunkHeaderLines =
    "\r\nMIME-Version: 1.0\r\nContent-Transfer-Encoding: base64"
    "\r\nContent-Type: application/quillcourier";
std::string ChunkText();
