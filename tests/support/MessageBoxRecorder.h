#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

// While alive, every message box is recorded (type and Shift_JIS text) and
// answered at once with `answer` (or the one set later), or with the next of
// the answers queued.
class MessageBoxRecorder {
 public:
  struct Entry {
    unsigned type;
    std::string text;
  };

  explicit MessageBoxRecorder(int answer = 1);
  ~MessageBoxRecorder();
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<Entry> Entries() const;
  std::vector<std::string> Texts() const;
  void Clear();
  void SetAnswer(int answer);
  // Answers the next boxes with these in turn, then again with the one set.
  void QueueAnswers(const std::vector<int>& answers);

 private:
  mutable std::mutex mutex_;
  int answer_;
  std::deque<int> queued_;
  std::vector<Entry> entries_;
};
