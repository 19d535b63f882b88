/*
 * Checks the two stages IMAP bytes pass through: a buffer that cuts a byte stream into whole
 * responses, and a parser that splits one response into tag, number, name, code, text and nested
 * values. The buffer tests go through Responses, which feeds the bytes piecemeal and drains the
 * buffer after each piece. The parser tests hand complete strings straight to ParseImapResponse,
 * which yields nothing for malformed ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImapResponse.h"
#include "ImapResponseBuffer.h"

namespace {

using Take = ImapResponseBuffer::Take;

// Every whole response in the bytes, fed in pieces of `piece` bytes.
std::vector<std::string> Responses(const std::string& bytes, std::size_t piece,
                                   std::size_t limit = 1000) {
  ImapResponseBuffer buffer;
  std::vector<std::string> responses;
  std::string response;
  // `piece` must not be zero, or this loop would never advance.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    buffer.Append(std::string_view(bytes).substr(at, piece));
    Take take;
    // One piece can complete several responses, so the buffer is drained before the next piece
    // goes in. The result that ends the loop tells a refusal from a mere wait for more bytes.
    while ((take = buffer.TakeResponse(response, limit)) == Take::kWhole) {
      responses.push_back(response);
    }
    if (take == Take::kTooLong) responses.push_back("too long");
  }
  return responses;
}

TEST(ImapResponseBuffer, GathersLinesAndLiteralsHoweverTheBytesAreSplit) {
  const std::string fetch =
      "* 1 FETCH (UID 7 BODY[HEADER.FIELDS (SUBJECT)] {15}\r\nSubject: a}\r\n\r\n)\r\n";
  // The first literal's five bytes are themselves "{1}\r\n"; taking them for an announcement would
  // put every later boundary in the wrong place. The second literal is empty, so the line resumes
  // at once.
  const std::string twoLiterals = "* 2 FETCH (BODY[] {5}\r\n{1}\r\n BODY[TEXT] {0}\r\n)\r\n";
  const std::string bytes = "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n" + fetch + twoLiterals +
                            "q1 OK done\r\n* 3 EXISTS\r\n";
  const std::vector<std::string> expected = {"* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n", fetch,
                                             twoLiterals, "q1 OK done\r\n", "* 3 EXISTS\r\n"};
  // A literal's bytes may hold what looks like a line end and a literal.
  for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{7},
                            std::size_t{16}, std::size_t{50}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Responses(bytes, piece), expected);
  }
}

TEST(ImapResponseBuffer, RefusesAResponseBeyondItsLimitBeforeKeepingIt) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a literal announced beyond the limit", "* 1 FETCH (BODY[] {101}\r\n"},
      {"a literal beyond any number", "* 1 FETCH (BODY[] {99999999999999999999999}\r\n"},
      {"a line without end", std::string(150, 'x')},
      {"literal and line together",
       "* 1 FETCH (BODY[] {80}\r\n" + std::string(80, 'x') + " " + std::string(30, 'y') + ")\r\n"},
  };
  // Feeding everything as one piece gives exactly one "too long" per case. In the last case the
  // literal's 80 bytes fit the limit of 100, but the whole response comes to 138.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Responses(c.bytes, c.bytes.size(), 100), std::vector<std::string>{"too long"});
  }
  EXPECT_EQ(Responses("* 1 FETCH (BODY[] {10}\r\n0123456789)\r\n", 5, 100).size(), 1u)
      << "within the limit";
}

TEST(ImapResponse, ReadsStatusDataAndFetchResponses) {
  auto greeting = ParseImapResponse("* OK [CAPABILITY IMAP4rev1 IDLE] Dovecot ready.\r\n");
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->tag, "*");
  EXPECT_EQ(greeting->name, "OK");
  EXPECT_EQ(greeting->code, "CAPABILITY IMAP4rev1 IDLE");
  EXPECT_EQ(greeting->text, "Dovecot ready.");

  auto tagged = ParseImapResponse("q7 no Login failed\r\n");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->tag, "q7");
  EXPECT_EQ(tagged->name, "NO");

  auto exists = ParseImapResponse("* 12 EXISTS\r\n");
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->number, 12u);
  EXPECT_EQ(exists->name, "EXISTS");

  auto more = ParseImapResponse("+ idling\r\n");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->tag, "+");
  EXPECT_EQ(more->text, "idling");

  auto fetch = ParseImapResponse(
      "* 3 FETCH (UID 9 RFC822.SIZE 120 FLAGS (\\Seen (x)) "
      "BODY[HEADER.FIELDS (SUBJECT)] {12}\r\nSubject: a\r\n \"q\\\"t\" NIL)\r\n");
  ASSERT_TRUE(fetch);
  ASSERT_EQ(fetch->values.size(), 1u);
  const ImapValue& items = fetch->values[0];
  // Four names with their values make eight items, then come the quoted string at index 8 and NIL.
  // The space and parentheses inside BODY[...] do not split that name.
  ASSERT_EQ(items.items.size(), 10u);
  // The lower-case "uid" finds UID: names match whatever their case, and the result is the item
  // after the name.
  EXPECT_EQ(ImapItem(items, "uid")->text, "9");
  EXPECT_EQ(ImapItem(items, "RFC822.SIZE")->text, "120");
  EXPECT_EQ(ImapItem(items, "FLAGS")->items[1].items[0].text, "x");
  EXPECT_EQ(ImapItem(items, "BODY[HEADER.FIELDS (SUBJECT)]")->text, "Subject: a\r\n");
  EXPECT_EQ(items.items[8].text, "q\"t");
  EXPECT_EQ(items.items[8].kind, ImapValue::Kind::kString);
  EXPECT_EQ(ImapNumber("4294967295"), 4294967295u);
  EXPECT_FALSE(ImapNumber("4294967296"));
}

TEST(ImapResponse, RefusesWhatIsMalformed) {
  // In the literal case, five bytes take "abc)\r" and leave only "\n", so the list never closes.
  for (const char* text : {
           "",
           "* 1 FETCH (UID 1\r\n",               // a list without its end
           "* 1 FETCH (BODY[] {5}\r\nabc)\r\n",  // a literal shorter than announced
           "* 1 FETCH (X \"open)\r\n",           // a quoted string without its end
           "* 1 FETCH (BODY[HEADER\r\n",         // a section without its end
           "* OK [CAPABILITY IMAP4rev1\r\n",     // a code without its end
           "q1 FETCH (x)\r\n",                   // data with a tag
           "* OK no line end",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseImapResponse(text));
  }
  // Both loops run kImapNestingLimit + 2 times, so the parentheses balance and only their depth
  // can cause the refusal.
  std::string deep = "* 1 FETCH ";
  for (int i = 0; i <= kImapNestingLimit + 1; ++i) deep += "(";
  for (int i = 0; i <= kImapNestingLimit + 1; ++i) deep += ")";
  EXPECT_FALSE(ParseImapResponse(deep + "\r\n")) << "lists nested too deep";
}

}  // namespace
