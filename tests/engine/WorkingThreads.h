#pragma once

#include <chrono>
#include <string>

// The engines' threads that work on mails they took, each of the account it
// last used. The virtual clock waits for those of other accounts before it
// moves on: time passes while one side waits for the other, not while the
// other handles what it was sent, so that how much of it passes does not
// depend on the machine's speed.
class WorkingThreads {
 public:
  // A thread that stays at work this long in real time is taken for parked
  // outside the mail and the clock (as a queue's thread between downloads).
  static constexpr std::chrono::milliseconds kParked{1000};

  // The calling thread sends as `account`.
  static void Sends(const std::string& account);
  // The calling thread looks at the mailbox of `account`: done with what it took before.
  static void Fetches(const std::string& account);
  // The calling thread took mails of `account` and works on them.
  static void Took(const std::string& account);
  // The calling thread is done with what it took and waits until no thread of
  // another account works, each for at most kParked.
  static void AwaitOtherAccounts();
};
