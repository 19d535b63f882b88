/*
 * Orders events by attempt number: the start and end of an outage each record the next number, and
 * older attempts cannot undo them.
 */
#include "OutageReport.h"

#include <algorithm>

OutageReport::Attempt OutageReport::Begin() {
  std::lock_guard lock(mutex_);
  return nextAttempt_++;
}

void OutageReport::Failed(Attempt attempt, const std::vector<MailFailure>& failures,
                          const std::function<void(const MailFailure&)>& show) {
  // The mutex does not nest, so `show` must not call back into this report.
  std::lock_guard lock(mutex_);
  if (attempt < firstAfterRecovery_) return;
  // With attempts 0 to 2 begun, the mark is 3: a late success of attempt 1 leaves the outage
  // standing, one of attempt 3 ends it.
  if (!failing_) firstAfterStart_ = nextAttempt_;
  failing_ = true;
  for (const MailFailure& failure : failures) {
    if (failure.text.empty() || std::ranges::find(shown_, failure) != shown_.end() ||
        shown_.size() >= kFailuresKept) {
      continue;
    }
    shown_.push_back(failure);
    show(failure);
  }
}

void OutageReport::Succeeded(Attempt attempt, const std::function<void()>& showEnd) {
  std::lock_guard lock(mutex_);
  if (failing_ && attempt < firstAfterStart_) return;
  shown_.clear();
  if (!failing_) return;
  failing_ = false;
  firstAfterRecovery_ = nextAttempt_;
  showEnd();
}

void OutageReport::WhileFailing(const std::function<void()>& showNextTry) {
  std::lock_guard lock(mutex_);
  if (failing_) showNextTry();
}

void OutageReport::ForgetShown() {
  std::lock_guard lock(mutex_);
  shown_.clear();
}
