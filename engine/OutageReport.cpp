#include "OutageReport.h"

#include <algorithm>

std::vector<MailFailure> OutageReport::NewFailures(const std::vector<MailFailure>& failures) {
  std::lock_guard lock(mutex_);
  failing_ = true;
  std::vector<MailFailure> fresh;
  for (const MailFailure& failure : failures) {
    if (failure.text.empty() || std::ranges::find(shown_, failure) != shown_.end() ||
        shown_.size() >= kFailuresKept) {
      continue;
    }
    shown_.push_back(failure);
    fresh.push_back(failure);
  }
  return fresh;
}

bool OutageReport::Recovered() {
  std::lock_guard lock(mutex_);
  bool ended = failing_;
  failing_ = false;
  shown_.clear();
  return ended;
}

void OutageReport::ForgetShown() {
  std::lock_guard lock(mutex_);
  shown_.clear();
}
