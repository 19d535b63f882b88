#include "ImapResponseBuffer.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace {

// The size of the literal that a line announces at its end ("{n}" or "{n+}"
// before the line end); nothing when it announces none.
std::optional<std::uint64_t> AnnouncedLiteral(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.ends_with('}')) return std::nullopt;
  line.remove_suffix(1);
  if (line.ends_with('+')) line.remove_suffix(1);
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1);
  std::uint64_t size = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || error == std::errc::result_out_of_range) {
    return digits.empty() ? std::nullopt : std::optional<std::uint64_t>(UINT64_MAX);
  }
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return size;
}

}  // namespace

void ImapResponseBuffer::Append(std::string_view bytes) { pending_.append(bytes); }

ImapResponseBuffer::Take ImapResponseBuffer::TakeResponse(std::string& response,
                                                          std::size_t limit) {
  for (;;) {
    if (literal_ > 0) {
      const std::size_t held = pending_.size() - begin_ - scanned_;
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(held, literal_));
      scanned_ += taken;
      literal_ -= taken;
      if (literal_ > 0) return Take::kMore;
    }
    const std::size_t end = pending_.find('\n', begin_ + scanned_);
    if (end == std::string::npos) {
      scanned_ = pending_.size() - begin_;
      return scanned_ > limit ? Take::kTooLong : Take::kMore;
    }
    scanned_ = end + 1 - begin_;
    if (scanned_ > limit) return Take::kTooLong;
    std::optional<std::uint64_t> literal =
        AnnouncedLiteral(std::string_view(pending_).substr(begin_ + line_, scanned_ - line_));
    if (literal) {
      if (*literal > limit - scanned_) return Take::kTooLong;
      literal_ = *literal;
      // The line after the literal begins where its bytes end.
      line_ = scanned_ + static_cast<std::size_t>(literal_);
      continue;
    }
    response.assign(pending_, begin_, scanned_);
    begin_ += scanned_;
    scanned_ = 0;
    line_ = 0;
    // Taken bytes go once they are the larger part, so each byte moves at most twice.
    if (begin_ > pending_.size() / 2) {
      pending_.erase(0, begin_);
      begin_ = 0;
    }
    return Take::kWhole;
  }
}

void ImapResponseBuffer::Clear() {
  pending_.clear();
  begin_ = 0;
  scanned_ = 0;
  line_ = 0;
  literal_ = 0;
}
