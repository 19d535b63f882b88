/*
 * Tests which files in Up are offered and how their list is cut to a size limit. The limit applies
 * to the text as converted for the wire, not to the Shift_JIS text in memory.
 */
#include <gtest/gtest.h>

#include "EngineParties.h"
#include "ExchangeBodies.h"
#include "JapaneseText.h"
#include "OfferedFiles.h"

TEST(OfferedFilesTest, NamesReservedForChunkFilesInUpsTopLevelAreNotOffered) {
  TempFolder folder;
  const std::string up = folder.Text() + "/Up/";
  // Digits followed by .tmp are reserved in either case, but only directly in Up and only as the
  // whole name.
  for (const char* name : {"0.tmp", "12.TMP", "a.txt", "5.tmp.txt", "sub/6.tmp"}) {
    WriteFileBytes(up + name, "x");
  }
  StringArray offered = ListOfferedFiles(folder.Text());
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (StringArray{up + "5.tmp.txt", up + "a.txt", up + "sub/6.tmp"}));
}

// The cut falls between entries, so the asker still reads every name it gets.
TEST(OfferedFilesTest, AFileListIsCutAtTheWireLimitBetweenEntries) {
  TempFolder folder;
  const std::string up = folder.Text() + "/Up/";
  const std::string japanese = Sjis("資料.txt");
  WriteFileBytes(up + "a.txt", "12345");
  WriteFileBytes(up + japanese, "");
  WriteFileBytes(up + "b.bin", "");
  const StringArray paths = {up + "a.txt", up + japanese, up + "b.bin"};
  const std::string whole = "world,a.txt,5," + japanese + ",0,b.bin,0";
  const std::size_t wholeOnWire = SjisToJis(whole).size();
  struct Case {
    std::size_t limit;
    std::string body;
    std::size_t leftOut;
  };
  // The whole list takes 32 bytes in Shift_JIS and 38 on the wire, where the Japanese name needs
  // two escape sequences of 3 bytes. With the limit of 24, b.bin would still fit after a.txt, but
  // everything from the first entry that does not fit is left out.
  const Case cases[] = {
      {wholeOnWire, whole, 0},
      {wholeOnWire - 1, "world,a.txt,5," + japanese + ",0", 1},
      // The Japanese name takes more on the wire than in Shift_JIS.
      {std::string("world,a.txt,5," + japanese + ",0").size(), "world,a.txt,5", 2},
      {5, "world", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    FileListBody list = BuildFileListBody(paths, c.limit);
    EXPECT_EQ(list.body, c.body);
    EXPECT_EQ(list.leftOut, c.leftOut);
    EXPECT_LE(SjisToJis(list.body).size(), c.limit);
  }
}
