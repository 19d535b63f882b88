// The SMTP client against a server whose replies are the fuzz input (see ReplyPeer).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MailClient.h"
#include "ReplyPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ReplyPeer peer(ReplyPeer::Protocol::kSmtp);
  peer.Serve(std::string_view(reinterpret_cast<const char*>(data), size), [](MailClient& client) {
    // "こんにちは" in Shift_JIS: the body goes out as ISO-2022-JP.
    client.SendMail("127.0.0.1", "bob@quill.test", "alice@quill.test",
                    "/////Quillcourier Chat Subject/////",
                    "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd");
  });
  return 0;
}
