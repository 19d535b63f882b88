/*
 * Gives tests access to mail servers running on the local machine. A shell script starts them and
 * lists their accounts, which are parsed here into MailAccount values. LocalMailServersProblem
 * probes the ports and describes what is missing, while CountMailboxMails speaks POP3 directly to
 * count or empty a mailbox. ChunkText supplies a large, repeatable text to send.
 */
#include "LocalMailServers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

#include "Base64.h"
#include "ByteBuffer.h"
#include "DecimalText.h"
#include "MailClient.h"
#include "MailSocket.h"
#include "ReplyReader.h"
#include "TextUtil.h"

namespace {

const std::string kScript = std::string(QC_SOURCE_DIR) + "/scripts/mail-servers.sh";

// With a CA file, the greeting is read inside TLS.
bool Greets(unsigned port, const std::string& code, const std::string& caFile = {}) {
  MailSocket socket;
  std::string greeting;
  // TLS starts before anything is read, since these ports send their greeting only after the
  // handshake. If any step fails, the greeting stays empty and the code is not found.
  if (socket.Create() && socket.Connect(kMailServerHost, port) &&
      (caFile.empty() || socket.StartTls(kMailServerHost, caFile))) {
    socket.ReceiveText(greeting);
  }
  return greeting.find(code) != std::string::npos;
}

}  // namespace

std::vector<MailAccount> LocalMailAccounts() {
  std::unique_ptr<FILE, int (*)(FILE*)> output(
      popen(("bash " + kScript + " accounts").c_str(), "r"), pclose);
  std::string text;
  char buffer[256];
  while (output && std::fgets(buffer, sizeof buffer, output.get()) != nullptr) text += buffer;
  std::vector<MailAccount> accounts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream columns(line);
    MailAccount account;
    // A line with fewer than five columns is skipped; further columns are ignored.
    if (columns >> account.name >> account.address >> account.user >> account.password >>
        account.caFile) {
      accounts.push_back(account);
    }
  }
  return accounts;
}

// The script's complaints stay on standard error, in the test's output; its
// daemons never keep that descriptor.
bool RunMailServersScript(const std::string& command) {
  return std::system(("bash " + kScript + " " + command + " >/dev/null </dev/null").c_str()) == 0;
}

// For user bob the path ends in mail/quill.test/bob, below QC_MAIL_HOME if that is set.
std::filesystem::path MailboxFolder(const std::string& user) {
  const char* home = std::getenv("QC_MAIL_HOME");
  return std::filesystem::path(home != nullptr ? home : "/var/tmp/quillcourier-mail") / "mail" /
         "quill.test" / user;
}

// An empty result means all is well. Problems are collected rather than returned at the first, so
// one run names every silent port.
std::string LocalMailServersProblem() {
  std::string problem;
  std::vector<MailAccount> accounts = LocalMailAccounts();
  // LocalAccountsTest indexes the first two accounts without checking, so fewer must count as a
  // problem.
  if (accounts.size() < 2) problem += "cannot read the accounts from " + kScript + ". ";
  const std::string caFile = accounts.empty() ? std::string() : accounts[0].caFile;
  struct Port {
    unsigned number;
    const char* greeting;
    bool tls;
  };
  for (Port port :
       {Port{25, "220", false}, Port{kSubmissionPort, "220", false},
        Port{kSubmissionsPort, "220", true}, Port{110, "+OK", false}, Port{kPop3sPort, "+OK", true},
        Port{kImapPort, "* OK", false}, Port{kImapsPort, "* OK", true}}) {
    if (!Greets(port.number, port.greeting, port.tls ? caFile : std::string())) {
      problem += "no server greets " + std::string(port.tls ? "in TLS " : "") +
                 "on 127.0.0.1:" + std::to_string(port.number) + ". ";
    }
  }
  if (!problem.empty()) {
    problem += "Start the local mail servers with: bash scripts/mail-servers.sh start";
  }
  return problem;
}

// Returns -1 if connecting, login or STAT fails, otherwise the number of mails before any
// deletion.
int CountMailboxMails(const MailAccount& account, bool deleteAll) {
  MailSocket socket;
  ReplyReader replies(socket);
  std::string status;
  // Reads one status line, so it must run once after each command to keep answers and commands in
  // step, even where the result is ignored.
  auto ok = [&] {
    return replies.ReadStatusLine(status, socket.Bounds().reply) && status.starts_with("+OK");
  };
  if (!socket.Create() || !socket.Connect(kMailServerHost, 110) || !ok()) return -1;
  SendLine(socket, "USER " + account.user);
  if (!ok()) return -1;
  SendLine(socket, "PASS " + account.password);
  if (!ok()) return -1;
  SendLine(socket, "STAT");
  if (!ok()) return -1;
  // A status of "+OK 3 1200" means three mails of 1200 bytes in all, and gives 3.
  const std::string afterOk = GetRight(status, "+OK ");
  std::string_view counted = afterOk;
  const int count = ParseLeadingDecimal<int>(counted).value_or(0);
  for (int i = 1; deleteAll && i <= count; ++i) {
    SendLine(socket, GetString("DELE %d", i));
    ok();
  }
  // POP3 removes the marked mails only at QUIT; waiting for its answer lets the server finish
  // before the count is returned.
  SendLine(socket, "QUIT");
  ok();
  return count;
}

std::string ChunkText() {
  ByteBuffer chunk;
  // The size is a multiple of three, so the Base64 needs no padding: 786,432 bytes become
  // 1,048,576 digits. The fixed seed makes the text the same in every run.
  chunk.Allocate(786'432);
  std::mt19937 random(7);
  std::generate_n(chunk.data, chunk.size, [&] { return static_cast<unsigned char>(random()); });
  ByteBuffer encoded;
  Base64Encode(encoded, chunk);
  return reinterpret_cast<const char*>(encoded.data);
}
