/*
 * Tests the files that pass through a start folder: copying one into Up to offer it, remembering
 * where downloads ended up, and turning a stored name back into a path in Down. The copy tests
 * work on real temporary folders and check the disk as well as the result. The other tests need no
 * files, as they only compare rows, names and paths.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DownloadedFiles.h"
#include "EngineFolders.h"
#include "EngineParties.h"
#include "OfferCopy.h"

namespace fs = std::filesystem;

// A file given to be offered lands in Up; nothing of the user's there is lost unasked.
TEST(OfferCopyTest, AFileGoesIntoUpAndADifferentOneOfThatNameOnlyWhenReplaced) {
  struct Case {
    const char* what;
    const char* inUp;  // Up/a.txt before, or none; "/" for a folder
    bool replace;
    OfferCopy result;
    const char* afterwards;  // Up/a.txt afterwards, or none for the folder
  };
  const Case cases[] = {
      {"a new name", nullptr, false, OfferCopy::Copied, "offered"},
      {"the same bytes", "offered", false, OfferCopy::AlreadyThere, "offered"},
      {"a different file", "the user's own", false, OfferCopy::NameTaken, "the user's own"},
      {"a different file, replaced", "the user's own", true, OfferCopy::Copied, "offered"},
      {"a folder", "/", true, OfferCopy::NameTaken, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder start;
    TempFolder desktop;
    CreateExchangeFolders(start.Text());
    const std::string up = start.Text() + "/Up/a.txt";
    // The slash is a mark for the table and not file content; it puts a folder where the copy
    // would go.
    if (c.inUp && std::string(c.inUp) == "/") {
      fs::create_directory(up);
    } else if (c.inUp) {
      WriteFileBytes(up, c.inUp);
    }
    const std::string source = (desktop.Path() / "a.txt").string();
    WriteFileBytes(source, "offered");

    EXPECT_EQ(CopyIntoUp(start.Text(), source, c.replace), c.result);

    if (c.afterwards) {
      EXPECT_EQ(ReadFileBytes(up), c.afterwards);
    } else {
      // Even with replace set, a folder of that name has to survive.
      EXPECT_TRUE(fs::is_directory(up));
    }
    EXPECT_EQ(ReadFileBytes(source), "offered");
    std::vector<std::string> names;
    // This lists the start folder itself, so a temporary file left next to Up or Down would show
    // up. Directory order is unspecified, hence the sort.
    for (const auto& entry : fs::directory_iterator(start.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Down", "Up"})) << "no copy left beside Up";
  }
}

TEST(OfferCopyTest, WhatIsNoReadableFileIsNotOffered) {
  TempFolder start;
  TempFolder desktop;
  CreateExchangeFolders(start.Text());
  // A folder as the source fails just as a missing file does, and neither may leave anything in
  // Up.
  EXPECT_EQ(CopyIntoUp(start.Text(), desktop.Text(), false), OfferCopy::Failed);
  EXPECT_EQ(CopyIntoUp(start.Text(), desktop.Text() + "/missing.txt", false), OfferCopy::Failed);
  EXPECT_TRUE(fs::is_empty(start.Path() / "Up"));
}

// The name a.txt is added twice for b@x and once for c@x. Lookup by download gives the newest for
// that peer, while each row still leads to its own file.
TEST(DownloadedFilesTest, TheLatestDownloadOfANameAndTheRowOfEachAreFound) {
  DownloadedFiles files;
  const EventRow first{"b@x", "a.txt ended"};
  const EventRow second{"b@x", "a.txt ended as a.2.txt"};
  files.Add("b@x", "a.txt", first, "Down/a.txt");
  files.Add("c@x", "a.txt", {"c@x", "a.txt ended"}, "Down/c.txt");
  files.Add("b@x", "a.txt", second, "Down/a.2.txt");
  EXPECT_EQ(files.OfDownload("b@x", "a.txt"), "Down/a.2.txt");
  EXPECT_EQ(files.OfDownload("b@x", "b.txt"), std::nullopt);
  EXPECT_EQ(files.OfRow(first), "Down/a.txt");
  EXPECT_EQ(files.OfRow(second), "Down/a.2.txt");
  EXPECT_EQ(files.OfRow({"b@x", "something else"}), std::nullopt);
  // These additions fill the list exactly. The row added just before them is gone while the first
  // of them, "0", is still found, so the list holds kKept entries, no more and no fewer.
  for (std::size_t i = 0; i < DownloadedFiles::kKept; ++i) {
    files.Add("d@x", std::to_string(i), {"d@x", std::to_string(i)}, "Down/" + std::to_string(i));
  }
  EXPECT_EQ(files.OfRow(second), std::nullopt) << "the oldest go first";
  EXPECT_EQ(files.OfDownload("d@x", "0"), "Down/0");
}

// A stored row names its file by a name that the history file may hold changed.
TEST(DownloadedFilesTest, AnEarlierDownloadOpensOnlyAsAPlainNameInDown) {
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  // Two names contain the byte 0x5C. In the first it is the second half of a character and is
  // allowed, in "a\\b" it is a separator and is refused, so a plain search for the byte would not
  // do.
  const Case cases[] = {
      {"a.2.txt", "/s/Down/a.2.txt"},
      {"\x83\x5c.txt", "/s/Down/\x83\x5c.txt"},  // a trail byte 0x5C is no separator
      {"", std::nullopt},
      {"..", std::nullopt},
      {"../address.xml", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"a\\b", std::nullopt},
      {".download-part", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing creates /s/Down here: the path comes from the name alone and does not say that the
    // file exists.
    EXPECT_EQ(EarlierDownloadPath("/s", c.name), c.path);
  }
}
