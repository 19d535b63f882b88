#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "MailOutcome.h"

// What the user has been told of one server's outage, shared by the engine's
// threads: each distinct failure once until an operation succeeds again. A
// server chooses the texts of its failures, so past kFailuresKept distinct
// ones an outage shows nothing new.
class OutageReport {
 public:
  // The failures of an attempt that have not been shown in this outage.
  std::vector<MailFailure> NewFailures(const std::vector<MailFailure>& failures);
  // True when this success ends an outage.
  bool Recovered();
  // The outage goes on, but each failure is news again (after new settings).
  void ForgetShown();

  static constexpr std::size_t kFailuresKept = 32;

 private:
  std::mutex mutex_;
  bool failing_ = false;
  std::vector<MailFailure> shown_;
};
