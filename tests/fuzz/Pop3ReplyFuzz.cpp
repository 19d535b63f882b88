// The POP3 client against a server whose replies are the fuzz input (see ReplyPeer).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "MailClient.h"
#include "ReplyPeer.h"
#include "TextUtil.h"

namespace {

constexpr const char* kMarker = "/////Quillcourier Chat Subject/////";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ReplyPeer peer(ReplyPeer::Protocol::kPop3);
  StringArray mails;
  int taken = 0;
  peer.Serve(std::string_view(reinterpret_cast<const char*>(data), size), [&](MailClient& client) {
    taken = client.FetchMails("127.0.0.1", "alice", "alice-pop3-secret", mails, 1, kMarker);
  });
  Require(taken == static_cast<int>(mails.size()), "the count is the number of mails taken");
  for (const std::string& mail : mails) {
    Require(Trim(GetHeaderValue(GetHeader(mail), "subject")) == kMarker,
            "only mails of the asked kind are taken");
  }
  return 0;
}
