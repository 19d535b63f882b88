/*
 * Tests the base64 functions on two levels: Base64Encode and Base64Decode work on ByteBuffer and
 * decode leniently, while Base64Bytes and Base64BytesOfLines take strings and return nullopt for
 * text that is not exactly canonical. Random input is compared with libsodium's encoder, so a
 * mistake shared by our encoder and decoder cannot hide in a round trip. Tables with fixed texts
 * cover malformed input.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <random>

#include "Base64.h"
#include "ByteBuffer.h"

namespace {

void Fill(ByteBuffer& buffer, const std::string& bytes) {
  buffer.Allocate(static_cast<std::int32_t>(bytes.size()));
  std::memcpy(buffer.data, bytes.data(), bytes.size());
}

// Reads up to the first zero byte, so it suits only encoded text. The buffer's size cannot give
// the length, as it may exceed the text.
std::string Text(const ByteBuffer& buffer) { return reinterpret_cast<const char*>(buffer.data); }

// Decoded data may contain zero bytes, so here the length comes from size.
std::string Bytes(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data),
                     static_cast<std::size_t>(buffer.size));
}

std::string SodiumEncode(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the terminating zero, which must go before the strings can be
  // compared.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The same seed gives the same bytes, so a failing length can be repeated.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

TEST(Base64, RoundTripsEveryShortLengthAndMatchesAnIndependentEncoder) {
  // The lengths pass through all three remainders of division by 3, and so through no, two and one
  // padding characters.
  for (std::size_t n = 0; n <= 400; ++n) {
    SCOPED_TRACE(n);
    const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
    ByteBuffer in, text, back;
    Fill(in, bytes);
    Base64Encode(text, in);
    ASSERT_EQ(Text(text), SodiumEncode(bytes));
    ByteBuffer encoded;
    Fill(encoded, Text(text));
    Base64Decode(back, encoded);
    ASSERT_EQ(Bytes(back), bytes);
  }
}

TEST(Base64, AFullChunkIsExactlyOneMebibyteOfTextWithoutPadding) {
  // 786432 bytes are 262144 groups of three, and four characters for each make 1048576 without a
  // rest to pad.
  const std::string bytes = RandomBytes(786'432, 1);
  ByteBuffer in, text, back;
  Fill(in, bytes);
  Base64Encode(text, in);
  // This is the room allocated, one and a half times the input, and not the length of the text.
  EXPECT_EQ(text.size, 1'179'648);
  const std::string encoded = Text(text);
  ASSERT_EQ(encoded.size(), 1'048'576u);
  EXPECT_EQ(encoded.find_first_of("=\r\n"), std::string::npos);
  EXPECT_EQ(encoded, SodiumEncode(bytes));
  ByteBuffer textIn;
  Fill(textIn, encoded);
  Base64Decode(back, textIn);
  EXPECT_EQ(Bytes(back), bytes);
}

TEST(Base64Decode, GroupRules) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  // In "QQ=AQUJD" the group "QQ=A" stops at "=" and gives "A", then "QUJD" gives "ABC". In
  // "=QUJQUJD" the first group stops at once and gives nothing. A lone last character carries 6
  // bits, too few for a byte.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QQ=AQUJD", "AABC"},  // "=" ends its group; the next group starts four on
      {"QU!DQUJD", "AABC"},
      {"=QUJQUJD", "ABC"},
      {"QUJDQQ", "ABCA"},  // a short last group
      {"QUJDQ", "ABC"},    // one character gives no byte
      {"QUJDQUI", "ABCAB"},
      {"QUJDQU!DQUJD", "ABCAABC"},  // whole groups, then one that ends short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ByteBuffer in, out;
    Fill(in, c.text);
    Base64Decode(out, in);
    EXPECT_EQ(Bytes(out), c.bytes);
  }
}

TEST(ByteBuffer, SmallContentsStayInsideTheObject) {
  ByteBuffer buffer;
  EXPECT_EQ(buffer.size, 0);
  EXPECT_EQ(buffer.data, nullptr);
  const auto* begin = reinterpret_cast<const unsigned char*>(&buffer);
  const auto* end = begin + sizeof buffer;

  // 1024 bytes is the most that is kept inside the object; one more moves the data outside.
  ASSERT_TRUE(buffer.Allocate(1024));
  EXPECT_TRUE(buffer.data >= begin && buffer.data < end);
  EXPECT_EQ(buffer.size, 1024);

  ASSERT_TRUE(buffer.Allocate(1025));
  EXPECT_FALSE(buffer.data >= begin && buffer.data < end);
  EXPECT_EQ(buffer.size, 1025);
  // The larger storage must come zeroed over its whole length.
  EXPECT_EQ(std::count(buffer.data, buffer.data + 1025, 0), 1025);

  buffer.Free();
  EXPECT_EQ(buffer.data, nullptr);
}

TEST(Base64Encode, AReusedBufferStillEndsItsText) {
  ByteBuffer in, out;
  Fill(in, std::string(600, 'x'));
  Base64Encode(out, in);  // 800 characters in the inline storage
  Fill(in, "ab");
  // The 4 new characters overwrite the start of the 800 old ones; without a terminator after them,
  // Text would run on into the old text.
  Base64Encode(out, in);
  EXPECT_EQ(Text(out), "YWI=");
}

}  // namespace

// A FileRequest for "real.bin" was once read as base64 and asked for "cmVh".
TEST(Base64Bytes, TakesOnlyCanonicalText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Bits that padding leaves unused must be zero: "I" is 8, binary 001000, so "YWI=" passes, while
  // "J" is 9, binary 001001, and "YWJ=" fails. Empty text is valid and gives an empty string, not
  // nullopt.
  const Case cases[] = {
      {"", std::string()},    {"AA==", std::string(1, '\0')}, {"YWJj", "abc"},
      {"YWI=", "ab"},         {"real.bin", std::nullopt},     {"ab==cdef", std::nullopt},
      {"AB==", std::nullopt}, {"YWJ=", std::nullopt},         {"YWJj\r\n", std::nullopt},
      {"YWJ", std::nullopt},  {"====", std::nullopt},         {"A===", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64Bytes(c.text), c.bytes) << c.text;
  EXPECT_EQ(Base64Text("ab"), "YWI=");
}

// Lines of eight characters: every length around the line's six bytes.
TEST(Base64Lines, AreTheTextInLinesAndTheirBytesComeBackOnlyFromExactlySuchLines) {
  // Six bytes fill one line of eight characters; seven give 12 characters, so a line of eight and
  // one of four.
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::string bytes = RandomBytes(n, static_cast<unsigned>(n) + 500);
    const std::string text = Base64Text(bytes);
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 8) {
      // The line end goes before each line but the first, so none follows the last.
      lines += (at > 0 ? "\r\n" : "") + text.substr(at, 8);
    }
    ASSERT_EQ(Base64Lines(bytes, 8), lines);
    ASSERT_EQ(Base64BytesOfLines(lines, 8), bytes);
  }
  struct Case {
    const char* lines;
    std::optional<std::string> bytes;
  };
  // Only the last line may be shorter or padded, and lines are parted by exactly one CR LF. In
  // "Z2j=" the "j" is 35, binary 100011, whose two low bits should be zero.
  const Case cases[] = {
      {"YWJjZGVm\r\nZ2g=", "abcdefgh"},
      {"YWJjZGVm\r\nZ2hp", "abcdefghi"},
      {"YWJjZGVm", "abcdef"},
      {"", ""},
      {"YWJjZGVm\r\n", std::nullopt},          // a line end after the last
      {"YWJjZGVm\nZ2hp", std::nullopt},        // no CR
      {"YWJjZGVmZ2hp", std::nullopt},          // a line too long
      {"YWJjZGV\r\nZ2hp", std::nullopt},       // too short before the last
      {"YWI=ZGVm\r\nZ2hp", std::nullopt},      // padding before the end
      {"YWJj!GVm\r\nZ2hp", std::nullopt},      // outside the alphabet
      {"YWJjZGVm\r\nZ2h", std::nullopt},       // the last not whole groups
      {"YWJjZGVm\r\nZ2j=", std::nullopt},      // bits left under the padding
      {"YWJjZGVm\r\n\r\nZ2hp", std::nullopt},  // an empty line
  };
  for (const Case& c : cases) EXPECT_EQ(Base64BytesOfLines(c.lines, 8), c.bytes) << c.lines;
}
