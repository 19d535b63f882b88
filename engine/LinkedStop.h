#pragma once

#include <stop_token>

// A stop requested as soon as either of two others is: the engine's stop and
// the cancel of one operation, or a wait's end and a change that cuts it short.
class LinkedStop {
 public:
  LinkedStop(std::stop_token first, std::stop_token second)
      : first_(std::move(first), Forward{&source_}),
        second_(std::move(second), Forward{&source_}) {}
  LinkedStop(const LinkedStop&) = delete;
  LinkedStop& operator=(const LinkedStop&) = delete;

  std::stop_token Token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source* to;
    void operator()() const { to->request_stop(); }
  };
  std::stop_source source_;  // before the callbacks, which run at once for a stop already requested
  std::stop_callback<Forward> first_;
  std::stop_callback<Forward> second_;
};
