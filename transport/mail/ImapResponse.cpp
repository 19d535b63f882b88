/*
 * Turns the text of one whole response, literals included, into an ImapResponse in a single pass.
 * ParseImapResponse reads tag, optional number and name through a ValueParser, then branches:
 * continuations and status responses keep the rest of the line as text, while three kinds of data
 * response have their values parsed. Values and Value call each other for nested lists and share
 * one cursor, which only moves forward. A failure at any depth is passed up and ends in an empty
 * result.
 */
#include "ImapResponse.h"

#include "DecimalText.h"
#include "TextUtil.h"

namespace {

// Reads values off the front of a response, never past its end.
class ValueParser {
 public:
  // The text is viewed, not copied: it must outlive the parser and the views that Word and Line
  // hand out.
  explicit ValueParser(std::string_view text) : text_(text) {}

  bool AtLineEnd() const { return Rest() == "\r\n" || Rest() == "\n"; }
  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  std::string_view Rest() const { return text_.substr(at_); }

  // Characters up to the next blank or line end.
  std::string_view Word() {
    std::size_t end = text_.find_first_of(" \r\n", at_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view word = text_.substr(at_, end - at_);
    at_ = end;
    return word;
  }

  // What remains of the line, without its line end.
  std::string_view Line() {
    std::string_view rest = Rest();
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    at_ = text_.size();
    return rest;
  }

  // Values separated by single blanks up to `close` (')' or the line end).
  bool Values(std::vector<ImapValue>& values, char close, int depth) {
    // The response's own values are depth 0 and each "(" adds one, so sixteen nested lists pass
    // and a seventeenth fails; this bounds the recursion whatever the server sends.
    if (depth > kImapNestingLimit) return false;
    for (bool first = true;; first = false) {
      if (close == ')' ? Take(')') : AtLineEnd()) return true;
      // No blank is due before the first value. A doubled blank fails further on, since Atom then
      // finds no character to take.
      if (!first && !Take(' ')) return false;
      // Some servers leave a blank before the line end or the closing parenthesis.
      if (close == ')' ? Take(')') : AtLineEnd()) return true;
      ImapValue value;
      if (!Value(value, depth)) return false;
      values.push_back(std::move(value));
    }
  }

 private:
  bool Value(ImapValue& value, int depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '(':
        ++at_;
        value.kind = ImapValue::Kind::kList;
        return Values(value.items, ')', depth + 1);
      case '"':
        value.kind = ImapValue::Kind::kString;
        return Quoted(value.text);
      case '{':
        value.kind = ImapValue::Kind::kString;
        return Literal(value.text);
      default:
        value.kind = ImapValue::Kind::kAtom;
        return Atom(value.text);
    }
  }

  bool Quoted(std::string& text) {
    for (++at_; at_ < text_.size(); ++at_) {
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\r' || c == '\n') return false;
      if (c == '\\') {
        if (++at_ >= text_.size()) return false;
        c = text_[at_];
      }
      text += c;
    }
    return false;
  }

  // "{n}" or "{n+}", the line end, then n bytes.
  bool Literal(std::string& text) {
    // For "{3}", CR LF and "a)b" the text becomes "a)b": the bytes are counted, not scanned, so
    // parentheses, quotes and line ends among them end nothing.
    std::size_t close = text_.find('}', at_);
    if (close == std::string_view::npos) return false;
    std::string_view digits = text_.substr(at_ + 1, close - at_ - 1);
    if (digits.ends_with('+')) digits.remove_suffix(1);
    std::optional<std::uint32_t> size = ImapNumber(digits);
    if (!size) return false;
    at_ = close + 1;
    Take('\r');
    if (!Take('\n') || text_.size() - at_ < *size) return false;
    text.assign(text_.substr(at_, *size));
    at_ += *size;
    return true;
  }

  // Atom characters; a section ("BODY[HEADER.FIELDS (SUBJECT)]") belongs to
  // its atom with the blanks and parentheses inside it.
  bool Atom(std::string& text) {
    std::size_t start = at_;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '[') {
        std::size_t close = text_.find(']', at_);
        std::size_t line = text_.find('\n', at_);
        // A "]" found only after the line end does not close this section. After the jump the loop
        // goes on, so characters directly behind the "]" still join the atom.
        if (close == std::string_view::npos || close > line) return false;
        at_ = close + 1;
        continue;
      }
      // The cast matters where char is signed: bytes from 0x80 up would be negative there, count
      // as below 0x20 and cut the atom short.
      if (c == ' ' || c == '(' || c == ')' || c == '{' || c == '"' || c == '\r' || c == '\n' ||
          static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        break;
      }
      ++at_;
    }
    text.assign(text_.substr(start, at_ - start));
    return at_ > start;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

bool IsImapStatus(std::string_view name) {
  return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

std::optional<std::uint32_t> ImapNumber(std::string_view text) {
  return ParseDecimal<std::uint32_t>(text);
}

const ImapValue* ImapItem(const ImapValue& list, std::string_view name) {
  // Keys stand at even places, so a value that spells `name` is not mistaken for one, and a last
  // key without a value is not reached. In (UID 7 FLAGS ()) the name "uid" gives items[1], the
  // atom 7. The pointer is good only while the list lives unchanged.
  for (std::size_t i = 0; i + 1 < list.items.size(); i += 2) {
    const ImapValue& key = list.items[i];
    if (key.kind == ImapValue::Kind::kAtom && EqualsIgnoreCase(key.text, name)) {
      return &list.items[i + 1];
    }
  }
  return nullptr;
}

std::optional<ImapResponse> ParseImapResponse(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  ValueParser parser(text);
  ImapResponse response;
  response.tag = parser.Word();
  if (response.tag.empty()) return std::nullopt;
  if (response.tag == "+") {
    parser.Take(' ');
    response.text = parser.Line();
    return response;
  }
  if (!parser.Take(' ')) return std::nullopt;
  std::string_view word = parser.Word();
  // In "* 3 EXISTS" the first word is the number and the name follows; in "* OK" the conversion
  // gives nothing, and the word already read is the name.
  if (response.tag == "*" && (response.number = ImapNumber(word))) {
    if (!parser.Take(' ')) return std::nullopt;
    word = parser.Word();
  }
  response.name = Upper(word);
  if (response.name.empty()) return std::nullopt;
  if (IsImapStatus(response.name)) {
    parser.Take(' ');
    if (parser.Take('[')) {
      std::string_view rest = parser.Line();
      std::size_t close = rest.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      response.code = rest.substr(0, close);
      rest.remove_prefix(close + 1);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      response.text = rest;
    } else {
      response.text = parser.Line();
    }
    return response;
  }
  if (response.tag != "*") return std::nullopt;
  if (response.name == "CAPABILITY" || response.name == "FETCH" || response.name == "SEARCH") {
    // A SEARCH without hits may end right after its name; that gives empty values, not a failure.
    if (!parser.AtLineEnd() && !parser.Take(' ')) return std::nullopt;
    if (!parser.Values(response.values, '\n', 0)) return std::nullopt;
  }
  return response;
}
