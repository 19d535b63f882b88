#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One value of an IMAP response: an atom (NIL and numbers included), a
// string (quoted or literal, its bytes as given) or a parenthesised list.
struct ImapValue {
  enum class Kind { kAtom, kString, kList };
  Kind kind = Kind::kAtom;
  std::string text;              // atoms and strings
  std::vector<ImapValue> items;  // lists
  bool operator==(const ImapValue&) const = default;
};

// One whole response (RFC 3501 7): its lines and literals as they arrived.
struct ImapResponse {
  std::string tag;  // "*" untagged, "+" a continuation, otherwise a command's tag
  std::optional<std::uint32_t> number;  // "* 3 EXISTS"
  std::string name;                     // upper case: OK, BYE, CAPABILITY, EXISTS, FETCH, ...
  std::string code;                     // of a status response: what stands between "[" and "]"
  std::string text;               // of a status response or a continuation: the rest of the line
  std::vector<ImapValue> values;  // of a data response: what follows the name
};

// Lists nest at most this deep; deeper is taken as malformed.
inline constexpr int kImapNestingLimit = 16;

// The response in `text`, which ends with its last line's CR LF; nothing when
// it is malformed. Data responses we never read keep their values empty.
std::optional<ImapResponse> ParseImapResponse(std::string_view text);

// True for OK, NO, BAD, BYE and PREAUTH: responses with a code and a text.
bool IsImapStatus(std::string_view name);

// The atom that follows `name` in a list of pairs (FETCH's items), matched in
// any letter case; null when it is not there.
const ImapValue* ImapItem(const ImapValue& list, std::string_view name);

// An unsigned number of 32 bits, or nothing.
std::optional<std::uint32_t> ImapNumber(std::string_view text);
