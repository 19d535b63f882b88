#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Gathers what a server sends into whole IMAP responses: a response is its
// lines up to one that does not end in a literal's "{n}", with the n bytes
// of each literal in between, however the bytes were split into reads. A
// response is judged against its limit as soon as its size is known, so that
// a literal announced beyond the limit is refused before a byte of it is kept.
class ImapResponseBuffer {
 public:
  enum class Take { kWhole, kMore, kTooLong };

  void Append(std::string_view bytes);
  // The first whole response into `response` (replacing what it held), or
  // kMore when it has not all arrived; kTooLong when it passes `limit` bytes.
  Take TakeResponse(std::string& response, std::size_t limit);
  // True when bytes of a response are held.
  bool HoldsBytes() const { return pending_.size() > begin_; }
  // Forgets everything held: nothing sent in clear before TLS starts may
  // pass for what the server says inside it.
  void Clear();

 private:
  std::string pending_;
  std::size_t begin_ = 0;      // start of the response being gathered
  std::size_t scanned_ = 0;    // bytes from begin_ known to belong to it
  std::size_t line_ = 0;       // where its current line begins, from begin_
  std::uint64_t literal_ = 0;  // bytes of a literal still to come after scanned_
};
