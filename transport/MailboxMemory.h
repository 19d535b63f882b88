#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// What the POP3 client keeps of a mailbox between its sessions, for as long
// as the program runs: the server's capabilities (asked once per connection
// setting) and the unique ids of mails that are not exchange mails, so that
// no later session looks at them again.
class MailboxMemory {
 public:
  struct Capabilities {
    bool top = false;
    bool uidl = false;
    std::chrono::seconds loginDelay{0};  // RFC 2449 LOGIN-DELAY
  };
  // Ids kept per mailbox; beyond this the oldest are looked at again.
  static constexpr std::size_t kForeignLimit = 100'000;

  // `mailbox` names user and server.
  std::optional<Capabilities> CapabilitiesOf(const std::string& mailbox) const;
  void SetCapabilities(const std::string& mailbox, const Capabilities& capabilities);
  bool IsForeign(const std::string& mailbox, const std::string& uid) const;
  void RememberForeign(const std::string& mailbox, const std::string& uid);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Capabilities> capabilities_;
  std::map<std::string, std::set<std::string>> foreign_;
};
