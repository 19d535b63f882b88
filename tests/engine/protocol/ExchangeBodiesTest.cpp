#include <gtest/gtest.h>

#include "ExchangeBodies.h"
#include "ExchangeMail.h"
#include "JapaneseText.h"
#include "SjisLiteral.h"

namespace {

// A FileInfo body as it goes on the wire and comes back from it.
std::string ThroughTheWire(const std::string& body) {
  return BodyFromWire(ExchangeKind::FileInfo, BodyOnWire(ExchangeKind::FileInfo, body));
}

}  // namespace

// What one copy lists, the other reads back from the wire, name by name.
TEST(ExchangeBodiesTest, AFileListReadsBackAsTheNamesAndSizesListed) {
  const std::string japanese = "資料 (2).txt"_sjis;
  const std::vector<ListedFile> files = {
      {"a.txt", 5}, {japanese, 0}, {"big.bin", 18446744073709551615u}};
  const FileListBody list = FileInfoBody(files);
  EXPECT_EQ(list.leftOut, 0u);
  EXPECT_EQ(list.body, "world,a.txt,5," + japanese + ",0,big.bin,18446744073709551615");
  EXPECT_EQ(FileListTokens(ThroughTheWire(list.body)),
            (StringArray{"a.txt", "5", japanese, "0", "big.bin", "18446744073709551615"}));

  const FileListBody empty = FileInfoBody({});
  EXPECT_EQ(empty.body, "world");
  EXPECT_TRUE(FileListTokens(ThroughTheWire(empty.body)).empty());

  const FileListBody cut = FileInfoBody(files, SjisToJis("world,a.txt,5").size());
  EXPECT_EQ(cut.body, "world,a.txt,5");
  EXPECT_EQ(cut.leftOut, 2u);
}
