#include <gtest/gtest.h>

#include <filesystem>

#include "EngineFolders.h"
#include "EngineParties.h"

TEST(EngineFoldersTest, ChunkFileNames) {
  struct Case {
    const char* name;
    bool chunk;
  };
  const Case cases[] = {{"0.tmp", true},     {"10.tmp", true},  {"5.TMP", true},
                        {"7.Tmp", true},     {".tmp", false},   {"5.TXT", false},
                        {"memo.tmp", false}, {"5a.tmp", false}, {"5.tmp.x", false},
                        {"-1.tmp", false},   {"5tmp", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsChunkFileName(c.name), c.chunk);
  }
}

TEST(EngineFoldersTest, RemovingChunkFilesTouchesOnlyTheTopLevelOfUp) {
  TempFolder start;
  CreateExchangeFolders(start.Text());
  const std::string up = start.Text() + "/Up/";
  for (const char* name : {"5.tmp", "12.TMP", "5.TXT", "memo.tmp", "sub/7.tmp"}) {
    WriteFileBytes(up + name, "x");
  }
  WriteFileBytes(start.Text() + "/Down/3.tmp", "x");
  std::filesystem::create_directory(start.Path() / "Up" / "8.tmp");

  RemoveChunkFiles(start.Text());

  EXPECT_FALSE(FileExists(up + "5.tmp"));
  EXPECT_FALSE(FileExists(up + "12.TMP"));
  for (const char* name : {"5.TXT", "memo.tmp", "sub/7.tmp", "8.tmp"}) {
    EXPECT_TRUE(FileExists(up + name)) << name;
  }
  EXPECT_TRUE(FileExists(start.Text() + "/Down/3.tmp"));
}

TEST(EngineFoldersTest, ExchangeFoldersAreCreatedOnlyWhenMissing) {
  TempFolder start;
  CreateExchangeFolders(start.Text());
  WriteFileBytes(start.Text() + "/Up/keep.txt", "kept");
  CreateExchangeFolders(start.Text());
  EXPECT_TRUE(std::filesystem::is_directory(start.Path() / "Down"));
  EXPECT_EQ(ReadFileBytes(start.Text() + "/Up/keep.txt"), "kept");
}
