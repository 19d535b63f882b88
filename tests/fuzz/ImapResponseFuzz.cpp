// The IMAP response buffer and parser over the fuzz input, split into reads
// at ASCII's record separator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "ImapResponse.h"
#include "ImapResponseBuffer.h"

namespace {

constexpr char kReadSeparator = '\x1e';
constexpr std::size_t kLimit = 4096;

struct Gathered {
  std::vector<std::string> responses;
  bool tooLong = false;
};

// Takes out every whole response after each read before the next is appended, so what stays in the
// buffer is at most an unfinished one. A response over the limit ends the gathering: later reads
// are dropped, but the responses taken before it are kept and compared too.
Gathered Gather(const std::vector<std::string_view>& reads) {
  ImapResponseBuffer buffer;
  Gathered gathered;
  std::string response;
  for (std::string_view read : reads) {
    buffer.Append(read);
    // Declared outside the loop because the result that ended it is still needed to tell an
    // unfinished response from one that is too long.
    ImapResponseBuffer::Take take;
    while ((take = buffer.TakeResponse(response, kLimit)) == ImapResponseBuffer::Take::kWhole) {
      Require(response.size() <= kLimit, "no response passes its limit");
      Require(response.ends_with('\n'), "a response ends with its line end");
      gathered.responses.push_back(response);
    }
    if (take == ImapResponseBuffer::Take::kTooLong) {
      gathered.tooLong = true;
      break;
    }
  }
  return gathered;
}

// Values of a response are at depth 1 and each list adds one, so an item inside kImapNestingLimit
// nested lists is at kImapNestingLimit + 1, the deepest allowed. The check comes before the
// descent, which also bounds this recursion.
void Walk(const ImapValue& value, int depth) {
  Require(depth <= kImapNestingLimit + 1, "lists nest within the limit");
  Require(value.kind == ImapValue::Kind::kList || value.items.empty(), "only lists hold items");
  for (const ImapValue& item : value.items) Walk(item, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> reads;
  std::string joined;
  // For example "ab", separator, "c" gives the reads "ab" and "c" and joined "abc". Empty input
  // gives one empty read, and a separator at the end gives an empty last read.
  for (std::size_t start = 0;;) {
    std::size_t end = input.find(kReadSeparator, start);
    reads.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    // The separators are left out here as well, so both gatherings see the same bytes.
    joined += reads.back();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const Gathered split = Gather(reads);
  const Gathered whole = Gather({joined});
  // However the bytes came, the same responses; a refusal may only come sooner.
  Require(split.tooLong == whole.tooLong, "the limit is met however the bytes are split");
  Require(split.responses == whole.responses, "responses do not depend on the reads");
  for (const std::string& text : whole.responses) {
    auto response = ParseImapResponse(text);
    // A text the parser refuses is no failure; only what it accepts is checked.
    if (!response) continue;
    Require(!response->tag.empty(), "a response has a tag");
    for (const ImapValue& value : response->values) Walk(value, 1);
  }
  return 0;
}
