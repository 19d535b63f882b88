#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "MailSecurity.h"

// What the POP3 client keeps of a mailbox between its sessions, for as long
// as the program runs: the server's capabilities (asked once per connection
// setting) and the unique ids of mails that are not exchange mails or are too
// large to read, so that no later session looks at them again.
class MailboxMemory {
 public:
  // One connection setting: another port or security may reach another server.
  struct Connection {
    std::string user;
    std::string server;
    std::uint16_t port = 0;
    MailSecurity security = MailSecurity::None;
    auto operator<=>(const Connection&) const = default;
  };
  struct Capabilities {
    bool top = false;
    bool uidl = false;
    std::chrono::seconds loginDelay{0};  // RFC 2449 LOGIN-DELAY
  };
  // Ids kept per mailbox; beyond this the oldest are looked at again.
  static constexpr std::size_t kForeignLimit = 100'000;

  std::optional<Capabilities> CapabilitiesOf(const Connection& connection) const;
  void SetCapabilities(const Connection& connection, const Capabilities& capabilities);
  // `mailbox` names user and server.
  bool IsForeign(const std::string& mailbox, const std::string& uid) const;
  void RememberForeign(const std::string& mailbox, const std::string& uid);
  // A server without unique ids shows its mails too large to read to every
  // session: given how many this one met, how many more than the previous.
  std::size_t NewTooLargeWithoutIds(const std::string& mailbox, std::size_t count);

 private:
  mutable std::mutex mutex_;
  std::map<Connection, Capabilities> capabilities_;
  std::map<std::string, std::set<std::string>> foreign_;
  std::map<std::string, std::size_t> tooLargeWithoutIds_;
};
