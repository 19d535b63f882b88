#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

#include "EngineClock.h"

// The pause a POP3 server asks between logins (RFC 2449 LOGIN-DELAY), kept by
// every login of one engine: poll rounds, download rounds and acknowledgement
// waits alike. Once a login has shown that the server asks for none, logins
// pass at once and may overlap; otherwise one at a time, each starting the
// delay after the end of the one before: the server counts from its own
// moment of the login, which lies between the two.
class LoginGate {
 public:
  explicit LoginGate(EngineClock& clock) : clock_(clock) {}

  // Waits for the turn of a login; false, without the turn, when `stop` ends
  // the wait first.
  bool Enter(std::stop_token stop);
  // Ends the turn Enter gave with the delay the session learnt, in ms, which
  // counts from now; nothing when no login was sent.
  void Leave(std::optional<std::uint32_t> loginDelay);
  // The delay the server last told, in ms; 0 before it told one.
  std::uint32_t Delay() const;

 private:
  // Under the lock: logins need not wait for each other.
  bool MayOverlap() const { return learnt_ && delay_ == 0; }
  // Under the lock, with no session running: the time still to wait, 0 when a
  // login may start now.
  std::uint32_t Remaining() const;

  EngineClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any sessionEnded_;
  bool learnt_ = false;  // a login has told the delay
  std::uint32_t delay_ = 0;
  std::uint32_t lastLogin_ = 0;  // end of the latest session that sent a login
  int sessions_ = 0;
};
