/*
 * Pins down what two copies of the program must agree on to understand each other: the subject
 * marker of each kind of mail, which bodies are converted, and the headers of a chunk mail. It
 * also checks which file names count as plain, and that BreakIntoLines and NormaliseChunkBody undo
 * each other.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "ExchangeKind.h"

using namespace std::string_view_literals;

TEST(ExchangeKindTest, MarkersAreExactAndOnlyChunksTravelUnconverted) {
  struct Case {
    ExchangeKind kind;
    const char* marker;
    bool converts;
  };
  // The markers are spelled out here, so that a changed one fails even if sender and receiver
  // change together.
  const Case cases[] = {
      {ExchangeKind::Chat, "/////Quillcourier Chat Subject/////", true},
      {ExchangeKind::Request, "/////Quillcourier Request Subject/////", true},
      {ExchangeKind::FileInfo, "/////Quillcourier FileInfo Subject/////", true},
      {ExchangeKind::FileRequest, "/////Quillcourier FileRequest Subject/////", true},
      {ExchangeKind::FileData, "/////Quillcourier FileData Subject/////", false},
      {ExchangeKind::FileRecv, "/////Quillcourier FileRecv Subject/////", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    EXPECT_EQ(SubjectMarker(c.kind), c.marker);
    EXPECT_EQ(ConvertsBody(c.kind), c.converts);
  }
  EXPECT_EQ(ChunkMimeHeaders(), (MailHeaders{{"MIME-Version", "1.0"},
                                             {"Content-Transfer-Encoding", "base64"},
                                             {"Content-Type", "application/quillcourier"}}));
}

TEST(ExchangeKindTest, PlainFileNames) {
  struct Case {
    std::string_view name;
    bool plain;
  };
  // Only "." and ".." are refused for their dots; "..." and ".profile" are ordinary names. In the
  // double-byte cases the byte after \x83 belongs to the character, but a further backslash is a
  // separator again.
  const Case cases[] = {
      {"a.txt", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:x", false},
      {"/", false},
      {"...", true},
      {".profile", true},
      {"memo .txt", true},
      // "ソ" ends in the byte of "\" as its trail byte; it is no separator.
      {"\x83\x5C.txt", true},
      {"\x83\x5C\\x", false},
      // The file system ends a name at its first zero byte.
      {"\0"sv, false},
      {"..\0"sv, false},
      {"a.txt\0b"sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainFileName(c.name), c.plain);
  }
}

// Chunk texts go out in MIME lines so that no line exceeds what SMTP allows,
// and the receiver's normalisation gives back the unbroken text.
TEST(ExchangeKindTest, ChunkLinesStayWithinTheSmtpLimitAndNormaliseBack) {
  std::string text;
  for (std::size_t i = 0; i < 1048576; ++i)
    text += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
  // Lengths around the line limit: 76 fills one line, 77 spills into a second, and 152 fills two
  // without an empty third.
  for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{76}, std::size_t{77},
                             std::size_t{152}, text.size()}) {
    SCOPED_TRACE(length);
    std::string part = text.substr(0, length);
    std::string lines = BreakIntoLines(part);
    std::size_t start = 0;
    std::size_t count = 0;
    for (;;) {
      std::size_t end = lines.find("\r\n", start);
      std::string line =
          lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
      ++count;
      if (end == std::string::npos) {
        EXPECT_LE(line.size(), kChunkLineLength);
        break;
      }
      // A line with a break after it must be full; only the last may be shorter.
      EXPECT_EQ(line.size(), kChunkLineLength);
      start = end + 2;
    }
    // Rounds up: 77 gives 152 / 76 = 2, and the whole text of 1048576 gives 13798, the last line
    // holding 4 characters. An empty text still counts as one empty line.
    EXPECT_EQ(count, length == 0 ? 1 : (length + 75) / 76);
    EXPECT_EQ(NormaliseChunkBody(lines), part);
  }
}

TEST(ExchangeKindTest, NormalisingRemovesLineBreaksBangsAndBlanksButKeepsTabs) {
  // The line breaks come in both orders, CR LF and LF CR, so each character is removed by itself
  // and not as a pair.
  EXPECT_EQ(NormaliseChunkBody("QU JD\r\n!RE\tVG\n\r"), "QUJDRE\tVG");
}
