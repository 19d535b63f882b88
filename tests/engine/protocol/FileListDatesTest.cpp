/*
 * Checks the X-Quillcourier-List header line, by which an asker says it wants file dates and the
 * owner sends them. Lines are built by DatesWishHeaders or FileDatesHeaders, or written by hand,
 * put into a fetched mail by MailWith, and read by WishesDates or ReadFileDates from the headers
 * that ReadFetchedMail found. Dates carry no names: they belong to the list's entries by position
 * alone, so a reading that does not match the number of entries gives no dates at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExchangeMail.h"
#include "FileListDates.h"

namespace {

// The extension lines of a fetched FileInfo mail holding `lines`.
MailHeaders MailWith(const std::string& lines) {
  // `lines` must not end in a line break: the two that follow it end the last header line and then
  // the headers.
  const std::string text =
      "+OK\r\nFrom: <bob@quill.test>\r\nSubject: x\r\n" + lines + "\r\n\r\nworld\r\n.\r\n";
  return ReadFetchedMail(ExchangeKind::FileInfo, text, "alice@quill.test").headers;
}

// Ends every header with CR LF, the last one too, so a caller must cut that off before handing the
// text to MailWith.
std::string Text(const MailHeaders& headers) {
  std::string text;
  for (const MailHeader& header : headers) text += header.name + ": " + header.value + "\r\n";
  return text;
}

}  // namespace

TEST(FileListDatesTest, TheAskersWishIsOneLineTheOwnerReadsBack) {
  EXPECT_EQ(Text(DatesWishHeaders()), "X-Quillcourier-List: version=1; dates=1\r\n");
  struct Case {
    const char* lines;
    bool wishes;
  };
  // The header's name matches in any case, the blanks are optional and an unknown field such as
  // later=2 is passed over, but another version or another header is no wish.
  const Case cases[] = {
      {"X-Quillcourier-List: version=1; dates=1", true},
      {"x-quillcourier-list:version=1;dates=1;later=2", true},
      {"X-Quillcourier-List: version=2; dates=1", false},
      {"X-Quillcourier-List: version=1; dates=0", false},
      {"X-Quillcourier-Transfer: version=1; id=a; dates=1", false},
      {"X-Other: 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(WishesDates(MailWith(c.lines)), c.wishes);
  }
}

TEST(FileListDatesTest, DatesReadBackInTheOrderOfTheEntriesAndOnlyWhenTheyAreSound) {
  // Zero and a time before 1970 are valid dates and must not be taken for missing ones.
  const FileDates three{1798221840, 0, -86400};
  const std::string good = "X-Quillcourier-List: version=1; mtimes=1798221840,0,-86400";
  EXPECT_EQ(Text(FileDatesHeaders(three)), good + "\r\n");
  struct Case {
    const char* name;
    std::string lines;
    std::size_t entries;
    std::optional<FileDates> dates;
  };
  // One bad value or one line without dates drops the whole list, since leaving out a single date
  // would shift the later ones onto the wrong files. Several lines are joined in their order: 1,2
  // and then 3 make three dates. Without any line the answer is "no dates" even for no entries,
  // not an empty list.
  const Case cases[] = {
      {"good line", good, 3, three},
      {"more entries than dates", good, 4, std::nullopt},
      {"fewer entries than dates", good, 2, std::nullopt},
      {"no line", "X-Other: 1", 3, std::nullopt},
      {"no line and no entries", "X-Other: 1", 0, std::nullopt},
      {"a date that is no number", "X-Quillcourier-List: version=1; mtimes=1,x,3", 3, std::nullopt},
      {"an empty date", "X-Quillcourier-List: version=1; mtimes=1,,3", 3, std::nullopt},
      {"a date past 64 bits", "X-Quillcourier-List: version=1; mtimes=1,99999999999999999999,3", 3,
       std::nullopt},
      {"another version", "X-Quillcourier-List: version=2; mtimes=1,2,3", 3, std::nullopt},
      {"a line without dates", good + "\r\nX-Quillcourier-List: version=1", 3, std::nullopt},
      {"two lines",
       "X-Quillcourier-List: version=1; mtimes=1,2\r\nX-Quillcourier-List: "
       "version=1; mtimes=3",
       3, FileDates{1, 2, 3}},
      {"a line too long", "X-Quillcourier-List: version=1; mtimes=" + std::string(1000, '1'), 1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFileDates(MailWith(c.lines), c.entries), c.dates);
  }
}

// Many dates go in lines a mail may carry; too many for the lines allowed go not at all.
TEST(FileListDatesTest, ManyDatesTakeSeveralLinesOfBoundedLengthUpToTheirNumber) {
  struct Case {
    std::size_t count;
    bool sent;
  };
  // The second count needs more than the allowed number of lines, at ten digits and a comma for
  // each date.
  const Case cases[] = {{1000, true}, {kMaxDatesLines * 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    FileDates dates;
    for (std::size_t i = 0; i < c.count; ++i) dates.push_back(1798221840 + std::int64_t(i));
    const MailHeaders lines = FileDatesHeaders(dates);
    if (!c.sent) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_GT(lines.size(), 1u);
    EXPECT_LE(lines.size(), kMaxDatesLines);
    for (const MailHeader& line : lines) {
      // The 2 stands for the colon and blank between name and value.
      EXPECT_LE(line.name.size() + 2 + line.value.size(), kMaxDatesLineLength);
    }
    // The last CR LF is cut off because MailWith adds its own.
    EXPECT_EQ(ReadFileDates(MailWith(Text(lines).substr(0, Text(lines).size() - 2)), c.count),
              dates);
  }
  std::string tooMany;
  // Runs to kMaxDatesLines inclusive, which makes one line too many. Each holds one sound date and
  // the entries match their number, so only the count of lines can be the reason for the refusal.
  for (std::size_t i = 0; i <= kMaxDatesLines; ++i) {
    tooMany += "X-Quillcourier-List: version=1; mtimes=" + std::to_string(i) + "\r\n";
  }
  tooMany.resize(tooMany.size() - 2);
  EXPECT_EQ(ReadFileDates(MailWith(tooMany), kMaxDatesLines + 1), std::nullopt);
}
