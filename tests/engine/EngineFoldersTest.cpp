/*
 * Checks the engine's folder rules on real files in a temporary start folder: which names count as
 * chunk files, what clearing Up removes, and how a download finds a free name in Down. The tests
 * that touch files create the exchange folders first, since their later writes and moves go into
 * Up and Down. They read contents back as well, so an overwritten file is noticed and not just a
 * missing one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineFolders.h"
#include "EngineParties.h"

TEST(EngineFoldersTest, ChunkFileNames) {
  struct Case {
    const char* name;
    bool chunk;
  };
  // A chunk name is digits followed by .tmp in upper, lower or mixed case, and nothing else: 7.Tmp
  // counts, but .tmp has no digit, -1.tmp has a sign and 5.tmp.x goes on after the suffix.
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
  // A folder with a chunk file's name must survive, so the name alone does not decide the removal.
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
  // The second call meets folders that already hold a file, and must leave its bytes alone.
  CreateExchangeFolders(start.Text());
  EXPECT_TRUE(std::filesystem::is_directory(start.Path() / "Down"));
  EXPECT_EQ(ReadFileBytes(start.Text() + "/Up/keep.txt"), "kept");
}

// The number goes before the last suffix, as in the part names; a name that begins with its only
// dot has none.
TEST(EngineFoldersTest, ADownloadWhoseNameIsTakenMovesToTheFirstFreeNumberedName) {
  struct Case {
    const char* name;
    std::vector<const char*> taken;  // in Down before the move; "/" ends a folder
    const char* placed;              // where the file lands, or nothing
  };
  // Numbering starts at 2 and the lowest free number wins: with a.txt and a.3.txt taken, the file
  // becomes a.2.txt. A folder occupies a name just as a file does.
  const Case cases[] = {
      {"a.txt", {}, "a.txt"},
      {"a.txt", {"a.txt"}, "a.2.txt"},
      {"a.txt", {"a.txt/"}, "a.2.txt"},
      {"a.txt", {"a.txt", "a.2.txt", "a.txt.2"}, "a.3.txt"},
      {"a.txt", {"a.txt", "a.3.txt"}, "a.2.txt"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar.2.gz"},
      {"notes", {"notes"}, "notes.2"},
      {".profile", {".profile"}, ".profile.2"},
      {"a.", {"a."}, "a.2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder start;
    CreateExchangeFolders(start.Text());
    for (std::string taken : c.taken) {
      if (taken.ends_with('/')) {
        std::filesystem::create_directory(start.Path() / "Down" /
                                          taken.substr(0, taken.size() - 1));
      } else {
        // The content names its file, so the check after the move can tell an untouched file from
        // a replaced one.
        WriteFileBytes(DownloadPath(start.Text(), taken), "earlier " + taken);
      }
    }
    const std::string from = start.Text() + "/new";
    WriteFileBytes(from, "new");

    EXPECT_EQ(MoveToFreeDownloadPath(from, start.Text(), c.name),
              DownloadPath(start.Text(), c.placed));

    EXPECT_EQ(ReadFileBytes(DownloadPath(start.Text(), c.placed)), "new");
    for (std::string taken : c.taken) {
      if (!taken.ends_with('/')) {
        EXPECT_EQ(ReadFileBytes(DownloadPath(start.Text(), taken)), "earlier " + taken);
      }
    }
  }
}

TEST(EngineFoldersTest, WithEveryNumberedNameTakenTheFileStaysWhereItIs) {
  TempFolder start;
  CreateExchangeFolders(start.Text());
  // Number 1 has to give the plain a.txt, or that name would still be free and the move would
  // succeed.
  for (int number = 1; number <= kDownloadNames; ++number) {
    WriteFileBytes(NumberedDownloadPath(start.Text(), "a.txt", number), "earlier");
  }
  const std::string from = start.Text() + "/new";
  WriteFileBytes(from, "new");
  EXPECT_EQ(MoveToFreeDownloadPath(from, start.Text(), "a.txt"), std::nullopt);
  EXPECT_EQ(ReadFileBytes(from), "new");
  EXPECT_EQ(ReadFileBytes(NumberedDownloadPath(start.Text(), "a.txt", kDownloadNames)), "earlier");
}
