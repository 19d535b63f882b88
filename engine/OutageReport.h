#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "MailOutcome.h"

// What the user has been told of one server's outage, shared by the engine's
// threads: each distinct failure once until an operation succeeds again. A
// server chooses the texts of its failures, so past kFailuresKept distinct
// ones an outage shows nothing new. The news is shown under the report's lock,
// so that a sink sees an outage's failures, tries and end in their order
// whichever thread saw them.
class OutageReport {
 public:
  // Taken as an attempt begins.
  using Attempt = std::uint64_t;
  Attempt Begin();
  // An attempt tells of the outage it saw: one begun before the outage
  // started cannot end it, one begun before it ended cannot start another.

  // Shows the failures of an attempt that have not been shown in this outage.
  void Failed(Attempt attempt, const std::vector<MailFailure>& failures,
              const std::function<void(const MailFailure&)>& show);
  // Shows the end of the outage when this success ends one.
  void Succeeded(Attempt attempt, const std::function<void()>& showEnd);
  // Shows the next try, but only while an outage lasts.
  void WhileFailing(const std::function<void()>& showNextTry);
  // The outage goes on, but each failure is news again (after new settings).
  void ForgetShown();

  static constexpr std::size_t kFailuresKept = 32;

 private:
  std::mutex mutex_;
  Attempt nextAttempt_ = 0;
  Attempt firstAfterRecovery_ = 0;  // the first attempt begun after the last outage ended
  Attempt firstAfterStart_ = 0;     // the first begun after this outage started
  bool failing_ = false;
  std::vector<MailFailure> shown_;
};
