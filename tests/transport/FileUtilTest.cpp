#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "CodePage.h"
#include "File.h"
#include "FileBytes.h"
#include "FileFinder.h"
#include "MessageBoxRecorder.h"
#include "MessageBoxService.h"
#include "PathUtil.h"
#include "TempFolder.h"
#include "UIMessageBox.h"

namespace fs = std::filesystem;

namespace {

struct SplitPathCase {
  std::string path, folder, name, extension;
};

TEST(SplitPath, GivesFolderNameAndExtension) {
  const SplitPathCase cases[] = {
      {"/home/a/memo.txt", "/home/a/", "memo", ".txt"},
      {"memo", "", "memo", ""},
      {"Down/.tmp", "Down/", "", ".tmp"},
      {"a.b/c", "a.b/", "c", ""},
      {"x/archive.tar.gz", "x/", "archive.tar", ".gz"},
      {"\x95\x5C/\x95\x5C.txt", "\x95\x5C/", "\x95\x5C", ".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string drive = "?", folder, name, extension;
    SplitPath(c.path, drive, folder, name, extension);
    EXPECT_EQ(drive, "");
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(extension, c.extension);
  }
}

TEST(GetFileName, TakesTheTextAfterTheRealLastSeparator) {
  // 表 (0x95 0x5C) ends in a byte that is a backslash in ASCII.
  EXPECT_EQ(GetFileName("/start/Up/\x95\x5C/memo.txt"), "memo.txt");
  EXPECT_EQ(GetFileName("/start/Up/\x95\x5C"), "\x95\x5C");
  EXPECT_EQ(GetFileName("memo.txt"), "memo.txt");
  EXPECT_EQ(GetFileName("folder/"), "");
}

TEST(GetCurrentPath, IsTheWorkingFolderFollowedByTheSuffix) {
  TempFolder temp;
  fs::path before = fs::current_path();
  fs::current_path(temp.Path());
  std::string bare = GetCurrentPath();
  std::string withSuffix = GetCurrentPath("/Up");
  fs::current_path(before);
  EXPECT_EQ(bare, fs::canonical(temp.Path()).string());
  EXPECT_EQ(withSuffix, bare + "/Up");
}

TEST(GetFileSize, ReadsSixtyFourBitSizesAndGivesZeroForMissingFiles) {
  TempFolder temp;
  WriteBytes(temp.Path() / "ten", "0123456789");
  int fd = ::open((temp.Path() / "big").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 3'000'000'000LL), 0);  // sparse: no disk space used
  ::close(fd);
  EXPECT_EQ(GetFileSize(temp.Text() + "/ten"), 10u);
  EXPECT_EQ(GetFileSize(temp.Text() + "/big"), 3'000'000'000u);
  EXPECT_EQ(GetFileSize(temp.Text() + "/missing"), 0u);
}

TEST(OpenFile, ShowsTheReasonWhenAFileCannotBeOpened) {
  TempFolder temp;
  MessageBoxRecorder recorder;
  File file;
  std::string path = temp.Text() + "/missing.txt";
  EXPECT_EQ(OpenFile(file, path, File::Mode::Read), 0);
  EXPECT_FALSE(file.IsOpen());
  ASSERT_EQ(recorder.Entries().size(), 1u);
  EXPECT_EQ(recorder.Entries()[0].type, kMessageBoxOk);
  EXPECT_EQ(recorder.Entries()[0].text,
            "Couldn't open file: " + path + ": No such file or directory");
}

TEST(OpenFile, HoldsTheFileForExclusiveUseAndNeverTruncatesALockedFile) {
  TempFolder temp;
  MessageBoxRecorder recorder;
  std::string path = temp.Text() + "/data.bin";
  WriteBytes(path, "old contents");
  File reader;
  ASSERT_EQ(OpenFile(reader, path, File::Mode::Read), 1);

  File writer;
  EXPECT_EQ(OpenFile(writer, path, File::Mode::CreateWrite), 0);
  EXPECT_EQ(ReadBytes(path), "old contents");
  ASSERT_EQ(recorder.Texts().size(), 1u);
  EXPECT_EQ(recorder.Texts()[0], "Couldn't open file: " + path + ": the file is in use");

  reader.Close();
  ASSERT_EQ(OpenFile(writer, path, File::Mode::CreateWrite), 1);
  EXPECT_TRUE(writer.Write("new", 3));
  writer.Close();
  EXPECT_EQ(ReadBytes(path), "new");
}

TEST(File, ReadsWritesAndMeasuresBinaryAndTextFilesUnchanged) {
  TempFolder temp;
  std::string path = temp.Text() + "/text.txt";
  const std::string content("line\r\nnext\nzero\0byte", 20);
  File file;
  ASSERT_TRUE(file.Open(path, File::Mode::CreateWriteText, nullptr));
  ASSERT_TRUE(file.Write(content.data(), content.size()));
  file.Close();
  ASSERT_TRUE(file.Open(path, File::Mode::Read, nullptr));
  EXPECT_EQ(file.Length(), content.size());
  std::string back(64, '\0');
  ASSERT_EQ(file.Read(back.data(), back.size()), static_cast<std::int64_t>(content.size()));
  back.resize(content.size());
  EXPECT_EQ(back, content);
}

TEST(FileFinder, ExistsFindsFilesAndFoldersAlsoByWildcard) {
  TempFolder temp;
  WriteBytes(temp.Path() / "address.xml", "");
  fs::create_directory(temp.Path() / "Up");
  FileFinder finder;
  EXPECT_TRUE(finder.Exists(temp.Text() + "/address.xml"));
  EXPECT_TRUE(finder.Exists(temp.Text() + "/Up"));
  EXPECT_TRUE(finder.Exists(temp.Text() + "/*.xml"));
  EXPECT_TRUE(finder.Exists(temp.Text() + "/addr?ss.xml"));
  EXPECT_FALSE(finder.Exists(temp.Text() + "/*.txt"));
  EXPECT_FALSE(finder.Exists(temp.Text() + "/missing"));
  EXPECT_FALSE(finder.Exists(temp.Text() + "/Up/*"));  // "." and ".." do not count
}

TEST(FileFinder, ListsFilesBreadthFirstWithACaseSensitiveSuffix) {
  TempFolder temp;
  const fs::path up = temp.Path() / "Up";
  for (const char* name :
       {"b.txt", "a.txt", "sub1/c.tmp", "sub1/deep/e.tmp", "sub2/d.TMP", "sub2/3.tmp"})
    WriteBytes(up / name, "x");
  fs::create_directories(up / "empty");
  const std::string root = temp.Text() + "/Up";

  FileFinder finder;
  StringArray paths{"stale"};
  EXPECT_EQ(finder.ListFiles(paths, root), 6);
  EXPECT_EQ(paths,
            (StringArray{root + "/a.txt", root + "/b.txt", root + "/sub1/c.tmp",
                         root + "/sub2/3.tmp", root + "/sub2/d.TMP", root + "/sub1/deep/e.tmp"}));

  EXPECT_EQ(finder.ListFiles(paths, root, "tmp"), 3);
  EXPECT_EQ(paths,
            (StringArray{root + "/sub1/c.tmp", root + "/sub2/3.tmp", root + "/sub1/deep/e.tmp"}));

  EXPECT_EQ(finder.ListFiles(paths, temp.Text() + "/missing"), 0);
  EXPECT_TRUE(paths.empty());
}

TEST(FileFinder, AFolderLinkDoesNotMakeTheWalkEndless) {
  TempFolder temp;
  WriteBytes(temp.Path() / "Up" / "a.txt", "x");
  fs::create_directory_symlink(temp.Path() / "Up", temp.Path() / "Up" / "loop");
  fs::create_symlink(temp.Path() / "Up" / "a.txt", temp.Path() / "Up" / "link.txt");
  FileFinder finder;
  StringArray paths;
  EXPECT_EQ(finder.ListFiles(paths, temp.Text() + "/Up"), 2);
}

TEST(CodePage, JapaneseFileNamesCrossTheFileSystemAsShiftJis) {
  TempFolder temp;
  WriteBytes(temp.Path() / "Up" / "日本語.txt", "中身");
  FileFinder finder;
  StringArray paths;
  ASSERT_EQ(finder.ListFiles(paths, temp.Text() + "/Up"), 1);
  const std::string sjisName = "\x93\xFA\x96\x7B\x8C\xEA.txt";  // 日本語.txt
  EXPECT_EQ(paths[0], temp.Text() + "/Up/" + sjisName);
  EXPECT_EQ(GetFileSize(paths[0]), 6u);
  File file;
  ASSERT_TRUE(file.Open(paths[0], File::Mode::Read, nullptr));
}

TEST(CodePage, ConvertsBothWaysAndReplacesWhatCannotBeHeld) {
  EXPECT_EQ(SjisToUtf8("\x82\xA0\x5C\x7E\x87\x40"), "あ\\~①");
  EXPECT_EQ(Utf8ToSjis("あ\\~①"), "\x82\xA0\x5C\x7E\x87\x40");
  EXPECT_EQ(Utf8ToSjis("a€b😀c"), "a?b?c");
  EXPECT_EQ(SjisToUtf8("a\x85\x40"
                       "b"),
            "a?b");
  EXPECT_EQ(SjisToUtf8("end\x82"), "end?");
}

TEST(UIMessageBox, FormatsAndShowsWithTheGivenType) {
  MessageBoxRecorder recorder(7);
  EXPECT_EQ(UIMessageBox("%s %d", "n", 5), 7);
  EXPECT_EQ(UIMessageBox(0x24u, "ask"), 7);
  UIWarningBox("FAILED EMAIL");
  auto entries = recorder.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].type, 0u);
  EXPECT_EQ(entries[0].text, "n 5");
  EXPECT_EQ(entries[1].type, 0x24u);
  EXPECT_EQ(entries[2].type, 0x1030u);
  EXPECT_EQ(entries[2].text, "FAILED EMAIL");
}

}  // namespace
