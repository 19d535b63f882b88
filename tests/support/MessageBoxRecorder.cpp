/*
 * Replaces the presenter of message boxes with one that records each box and returns an answer at
 * once. The mutex guards entries and answers, so boxes may come from another thread than the
 * test's.
 */
#include "MessageBoxRecorder.h"

#include "MessageBoxService.h"

MessageBoxRecorder::MessageBoxRecorder(int answer) : answer_(answer) {
  SetMessageBoxPresenter([this](unsigned type, const std::string& text) {
    std::lock_guard lock(mutex_);
    entries_.push_back({type, text});
    // Queued answers go first, each used once; answer_ serves when none is left.
    if (queued_.empty()) return answer_;
    const int answer = queued_.front();
    queued_.pop_front();
    return answer;
  });
}

void MessageBoxRecorder::SetAnswer(int answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

void MessageBoxRecorder::QueueAnswers(const std::vector<int>& answers) {
  std::lock_guard lock(mutex_);
  queued_.insert(queued_.end(), answers.begin(), answers.end());
}

// The presenter holds this object's address, so it must be taken out before the members go.
MessageBoxRecorder::~MessageBoxRecorder() { SetMessageBoxPresenter(nullptr); }

std::vector<MessageBoxRecorder::Entry> MessageBoxRecorder::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> MessageBoxRecorder::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& entry : entries_) texts.push_back(entry.text);
  return texts;
}

// Only the record is emptied; queued answers and the set answer stay.
void MessageBoxRecorder::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}
