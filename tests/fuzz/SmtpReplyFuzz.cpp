// The SMTP client against a server whose replies are the fuzz input (see ReplyPeer).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "MailClient.h"
#include "ReplyPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ReplyPeer peer(ReplyPeer::Protocol::kSmtp);
  SendOutcome outcome = SendOutcome::NotSent;
  const std::vector<std::string> commands = peer.Serve(
      std::string_view(reinterpret_cast<const char*>(data), size), [&](MailClient& client) {
        // "こんにちは" in Shift_JIS: the body goes out as ISO-2022-JP.
        outcome = client.SendMail("127.0.0.1", "bob@quill.test", "alice@quill.test",
                                  "/////Quillcourier Chat Subject/////",
                                  "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd");
      });
  bool mailTextSent = false;
  for (const std::string& command : commands) mailTextSent |= command.ends_with("\r\n.\r\n");
  Require(outcome != SendOutcome::Accepted || mailTextSent,
          "a mail counts as accepted only after its text went out");
  return 0;
}
