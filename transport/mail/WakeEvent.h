#pragma once

// A descriptor another thread makes readable to end a wait that polls it
// along with a socket (an eventfd): set until it is cleared.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Set();
  void Clear();
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};
