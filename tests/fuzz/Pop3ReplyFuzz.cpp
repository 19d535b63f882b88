// The POP3 client against a server whose replies are the fuzz input (see ReplyPeer).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "MailClient.h"
#include "MailboxMemory.h"
#include "ReplyPeer.h"
#include "TextUtil.h"

namespace {

constexpr const char* kMarker = "/////Quillcourier Chat Subject/////";

// Every "dele n" follows a "retr n": no mail is deleted unread.
bool DeletesOnlyRetrievedMails(const std::vector<std::string>& commands) {
  std::set<std::string> retrieved;
  for (const std::string& command : commands) {
    const std::string line = Trim(command);
    if (line.starts_with("retr ")) retrieved.insert(line.substr(5));
    if (line.starts_with("dele ") && !retrieved.contains(line.substr(5))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ReplyPeer peer(ReplyPeer::Protocol::kPop3);
  StringArray mails;
  int taken = 0;
  // Inputs of odd length meet a client with a mailbox memory: CAPA, TOP and UIDL.
  MailboxMemory memory;
  const std::vector<std::string> commands = peer.Serve(
      std::string_view(reinterpret_cast<const char*>(data), size), [&](MailClient& client) {
        if (size % 2 == 1) client.mailboxMemory = &memory;
        taken = client.FetchMails("127.0.0.1", "alice", "alice-pop3-secret", mails, 1, kMarker);
      });
  Require(taken == static_cast<int>(mails.size()), "the count is the number of mails taken");
  for (const std::string& mail : mails) {
    Require(Trim(GetHeaderValue(GetHeader(mail), "subject")) == kMarker,
            "only mails of the asked kind are taken");
    Require(mail.find('\0') == std::string::npos, "a mail holding a zero byte is not taken");
  }
  Require(DeletesOnlyRetrievedMails(commands), "no mail is deleted before it was retrieved");
  return 0;
}
