#pragma once

#include <mutex>
#include <string>
#include <vector>

// While alive, every message box is recorded (type and Shift_JIS text) and
// answered at once with `answer` (or the one set later).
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

 private:
  mutable std::mutex mutex_;
  int answer_;
  std::vector<Entry> entries_;
};
