#include "LocalMailServers.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

#include "ByteBuffer.h"
#include "MailSocket.h"

namespace {

const std::string kScript = std::string(QC_SOURCE_DIR) + "/scripts/mail-servers.sh";

bool Greets(unsigned port, const std::string& code) {
  MailSocket socket;
  std::string greeting;
  if (socket.Create() && socket.Connect(kMailServerHost, port)) socket.ReceiveText(greeting);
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
  MailAccount account;
  while (lines >> account.name >> account.address >> account.user >> account.password) {
    accounts.push_back(account);
  }
  return accounts;
}

std::string LocalMailServersProblem() {
  std::string problem;
  if (!Greets(25, "220")) problem += "no SMTP server greets on 127.0.0.1:25. ";
  if (!Greets(110, "+OK")) problem += "no POP3 server greets on 127.0.0.1:110. ";
  if (LocalMailAccounts().size() < 2) problem += "cannot read the accounts from " + kScript + ". ";
  if (!problem.empty()) {
    problem += "Start the local mail servers with: bash scripts/mail-servers.sh start";
  }
  return problem;
}

std::string ChunkText() {
  ByteBuffer chunk;
  chunk.Allocate(786'432);
  std::mt19937 random(7);
  std::generate_n(chunk.data, chunk.size, [&] { return static_cast<unsigned char>(random()); });
  ByteBuffer encoded;
  Base64Encode(encoded, chunk);
  return reinterpret_cast<const char*>(encoded.data);
}
