// Mail texts come from anybody who can send a mail: every parser of them must
// take any bytes without reading outside its input, and keep its promises.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Base64.h"
#include "ByteBuffer.h"
#include "JapaneseText.h"
#include "MailText.h"
#include "TextUtil.h"

namespace {

// One text with something for each parser: an answer line, headers, a subject, a doubled period,
// Japanese text between its escape sequences and the closing period line. Edits of it get deeper
// into the parsers than plain noise would.
const std::string kSeed =
    "+OK 120 octets\r\nFrom: Alice <alice@quill.test>\r\nSubject: "
    "/////Quillcourier Chat Subject/////\r\n\r\n..\x1B$B$3$s\x1B(B\r\n.\r\n";

// Random edits of a real mail: bytes flipped, inserted, cut, and the
// characters that matter to the parsers dropped in.
std::string Mutate(std::mt19937& random, std::string text) {
  static const std::string kSpecial[] = {"\r\n", "\r\n.\r\n", "\r\n\r\n", "<",      ">",
                                         ":",    "\x1B",      "\x1B$B",   "\x1B(B", "\x81",
                                         "=",    "..",        "from",     "FROM"};
  int edits = 1 + static_cast<int>(random() % 8);
  for (int e = 0; e < edits; ++e) {
    // The position may equal the size, so inserts can also append. Only the overwriting case has
    // to check for it.
    std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 4) {
      case 0:
        if (at < text.size()) text[at] = static_cast<char>(random());
        break;
      case 1:
        text.insert(at, kSpecial[random() % std::size(kSpecial)]);
        break;
      case 2:
        // Cuts up to 15 characters; erase stops at the end of the text by itself.
        text.erase(at, random() % 16);
        break;
      default:
        text.insert(at, 1, static_cast<char>(random()));
    }
  }
  return text;
}

TEST(HostileText, MailPartsStayWithinTheMail) {
  // A fixed seed gives the same mails in each run, so the round shown with a failure leads back to
  // its mail.
  std::mt19937 random(42);
  for (int round = 0; round < 20000; ++round) {
    const std::string mail = Mutate(random, kSeed);
    SCOPED_TRACE(round);
    const std::string header = GetHeader(mail);
    const std::string body = GetBody(mail);
    const std::string from = GetFrom(mail);
    ASSERT_LE(header.size(), mail.size());
    ASSERT_LE(body.size(), mail.size());
    ASSERT_EQ(from.find('>'), std::string::npos);
    // No line break may be left in a value, not even from a header folded over several lines.
    ASSERT_EQ(GetHeaderValue(mail, "subject").find("\r\n"), std::string::npos);
  }
}

TEST(HostileText, ConvertersAndDecoderTakeAnyBytes) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 64, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    SCOPED_TRACE(round);
    const std::string sjis = JisToSjis(bytes);
    ASSERT_LE(sjis.size(), bytes.size() + 1);
    SjisToJis(bytes);
    StringArray tokens;
    // A text of n bytes holds at most n commas and so n + 1 tokens.
    ASSERT_LE(SplitToken(',', tokens, bytes), static_cast<int>(bytes.size()) + 1);
    ByteBuffer in, out;
    in.Allocate(static_cast<std::int32_t>(bytes.size()));
    // With no bytes the buffer may have no memory, and memcpy must not be given a null pointer
    // even for a length of 0.
    if (!bytes.empty()) std::memcpy(in.data, bytes.data(), bytes.size());
    Base64Decode(out, in);
    // Four characters give three bytes, and an unfinished group at most two more: 63 characters
    // give at most 15 * 3 + 2 = 47.
    ASSERT_LE(out.size, static_cast<std::int32_t>(bytes.size() / 4 * 3 + 2));
  }
}

}  // namespace
