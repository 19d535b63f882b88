/*
 * Tries the file helpers on real files in a temporary folder: path splitting, opening, reading and
 * writing, folder listing and the conversion of names. Paths inside the program are Shift-JIS
 * while the names on disk are UTF-8, so what FileFinder lists must be accepted again by File and
 * GetFileSize. Failures of OpenFile come out as message boxes, which a MessageBoxRecorder made
 * before the call collects for the test to compare.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "CodePage.h"
#include "FailingReads.h"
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

// The folder keeps its closing slash and the extension its period, so folder, name and extension
// joined give the path again.
struct SplitPathCase {
  std::string path, folder, name, extension;
};

TEST(SplitPath, GivesFolderNameAndExtension) {
  // Only the last period of the last part counts: "a.b/c" has no extension, "archive.tar.gz" has
  // ".gz", and ".tmp" is all extension with an empty name.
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
    // Starts with a mark that no result has, so the test sees that SplitPath empties the drive
    // instead of leaving it alone.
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
  // Taking the 0x5C of the last character for a separator would give an empty name here.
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
  // The working folder belongs to the whole process. It is put back before the checks, so that
  // later tests do not run inside a folder about to vanish.
  fs::current_path(before);
  // The system reports the working folder with links resolved, so the expected path is resolved
  // too; the temporary folder may lie behind a link.
  EXPECT_EQ(bare, fs::canonical(temp.Path()).string());
  EXPECT_EQ(withSuffix, bare + "/Up");
}

TEST(GetFileSize, ReadsSixtyFourBitSizesAndGivesZeroForMissingFiles) {
  TempFolder temp;
  WriteBytes(temp.Path() / "ten", "0123456789");
  int fd = ::open((temp.Path() / "big").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 3,000,000,000 is above 2,147,483,647, so a size held in a signed 32-bit number would come out
  // negative.
  ASSERT_EQ(ftruncate(fd, 3'000'000'000LL), 0);  // sparse: no disk space used
  ::close(fd);
  EXPECT_EQ(GetFileSize(temp.Text() + "/ten"), 10u);
  EXPECT_EQ(GetFileSize(temp.Text() + "/big"), 3'000'000'000u);
  // Zero is also the size of an empty file, so a caller cannot tell the two apart by this result.
  EXPECT_EQ(GetFileSize(temp.Text() + "/missing"), 0u);
}

TEST(OpenFile, ShowsTheReasonWhenAFileCannotBeOpened) {
  TempFolder temp;
  MessageBoxRecorder recorder;
  File file;
  std::string path = temp.Text() + "/missing.txt";
  EXPECT_EQ(OpenFile(file, path, File::Mode::Read), 0);
  EXPECT_FALSE(file.IsOpen());
  // One failure shows one box, with the path and the system's reason in it.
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
  // The lock must be had before the file is emptied, or the refused open would already have wiped
  // the contents. Both File objects live in one process, so the lock has to tell open files apart,
  // not processes.
  EXPECT_EQ(OpenFile(writer, path, File::Mode::CreateWrite), 0);
  EXPECT_EQ(ReadBytes(path), "old contents");
  ASSERT_EQ(recorder.Texts().size(), 1u);
  EXPECT_EQ(recorder.Texts()[0], "Couldn't open file: " + path + ": the file is in use");

  reader.Close();
  // The writer that was refused can be used again once the reader has closed.
  ASSERT_EQ(OpenFile(writer, path, File::Mode::CreateWrite), 1);
  EXPECT_TRUE(writer.Write("new", 3));
  writer.Close();
  // Three bytes where twelve stood: the old contents are cut off, not just written over.
  EXPECT_EQ(ReadBytes(path), "new");
}

// A folder opened for reading, or a pipe that holds the reader until a writer
// comes, would otherwise pass for an empty file.
TEST(OpenFile, OpensRegularFilesOnlyAndNeverWaits) {
  TempFolder temp;
  fs::create_directory(temp.Path() / "folder");
  ASSERT_EQ(mkfifo((temp.Path() / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    File::Mode mode;
    const char* reason;
  };
  // A folder is tried in both modes because the system itself refuses only the writing one; a
  // plain open for reading succeeds on a folder.
  const Case cases[] = {{temp.Text() + "/folder", File::Mode::Read, "Is a directory"},
                        {temp.Text() + "/folder", File::Mode::CreateWrite, "Is a directory"},
                        {temp.Text() + "/pipe", File::Mode::Read, "not a regular file"},
                        {"/dev/null", File::Mode::Read, "not a regular file"}};
  MessageBoxRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    File file;
    EXPECT_EQ(OpenFile(file, c.path, c.mode), 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(recorder.Texts(),
              (std::vector<std::string>{"Couldn't open file: " + c.path + ": " + c.reason}));
    // Each case compares the whole list of boxes, so the messages of the one before must go.
    recorder.Clear();
  }
}

TEST(File, AReadThatFailsPartWayTellsWhy) {
  TempFolder temp;
  const std::string path = temp.Text() + "/bad.bin";
  WriteBytes(path, std::string(100, 'b'));
  FailingReads failing(path, 60);
  File file;
  ASSERT_TRUE(file.Open(path, File::Mode::Read, nullptr));
  std::string bytes(50, '\0');
  EXPECT_EQ(file.Read(bytes.data(), bytes.size()), 50);
  // The second read asks for bytes 50 to 99 and gives -1, so a failure cannot be taken for a short
  // read or the end of the file.
  EXPECT_EQ(file.Read(bytes.data(), bytes.size()), -1);
  EXPECT_EQ(file.LastError(), path + ": Input/output error");
}

TEST(File, CreatesAFileOfANewNameEachTime) {
  TempFolder temp;
  const std::string prefix = temp.Text() + "/.new-";
  File first;
  File second;
  // The prefix is a path and the start of a name; six characters are added to make the name new.
  ASSERT_TRUE(first.CreateUnique(prefix, nullptr));
  ASSERT_TRUE(second.CreateUnique(prefix, nullptr));
  EXPECT_NE(first.Path(), second.Path());
  for (const File* file : {&first, &second}) {
    EXPECT_EQ(file->Path().rfind(prefix, 0), 0u);
    EXPECT_EQ(file->Path().size(), prefix.size() + 6);
    EXPECT_TRUE(fs::is_regular_file(file->Path()));
  }
  EXPECT_TRUE(first.Write("one", 3));
  first.Close();
  // Path still names the file after Close, which a caller needs to rename or remove it.
  EXPECT_EQ(ReadBytes(first.Path()), "one");
  File outside;
  EXPECT_FALSE(outside.CreateUnique(temp.Text() + "/missing/x-", nullptr));
  // The message opens with the path that was asked for, even though no file was made.
  EXPECT_EQ(outside.LastError().find(temp.Text() + "/missing/x-"), 0u);
}

TEST(File, ReadsWritesAndMeasuresBinaryAndTextFilesUnchanged) {
  TempFolder temp;
  std::string path = temp.Text() + "/text.txt";
  // The length is given because a zero byte lies inside; without it the string would end after
  // "zero".
  const std::string content("line\r\nnext\nzero\0byte", 20);
  File file;
  // The text mode must not touch line ends either, so both "\r\n" and a bare "\n" go through it.
  ASSERT_TRUE(file.Open(path, File::Mode::CreateWriteText, nullptr));
  ASSERT_TRUE(file.Write(content.data(), content.size()));
  file.Close();
  ASSERT_TRUE(file.Open(path, File::Mode::Read, nullptr));
  EXPECT_EQ(file.Length(), content.size());
  // The buffer is larger than the file, so the count of 20 shows that a read stops at the end of
  // the file.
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
  // Made out of order, so that the order of the result comes from the finder. WriteBytes creates
  // the folders on the way.
  for (const char* name :
       {"b.txt", "a.txt", "sub1/c.tmp", "sub1/deep/e.tmp", "sub2/d.TMP", "sub2/3.tmp"})
    WriteBytes(up / name, "x");
  fs::create_directories(up / "empty");
  const std::string root = temp.Text() + "/Up";

  FileFinder finder;
  // An old entry shows that ListFiles replaces the list rather than adding to it.
  StringArray paths{"stale"};
  EXPECT_EQ(finder.ListFiles(paths, root), 6);
  // Files of one level come before those of the next, sorted by name within a folder: sub2/d.TMP
  // stands before sub1/deep/e.tmp. The empty folder adds nothing.
  EXPECT_EQ(paths,
            (StringArray{root + "/a.txt", root + "/b.txt", root + "/sub1/c.tmp",
                         root + "/sub2/3.tmp", root + "/sub2/d.TMP", root + "/sub1/deep/e.tmp"}));

  // The suffix is given without its period, and d.TMP is left out because case counts.
  EXPECT_EQ(finder.ListFiles(paths, root, "tmp"), 3);
  EXPECT_EQ(paths,
            (StringArray{root + "/sub1/c.tmp", root + "/sub2/3.tmp", root + "/sub1/deep/e.tmp"}));

  // A missing root is no error: the count is 0 and the earlier entries are gone.
  EXPECT_EQ(finder.ListFiles(paths, temp.Text() + "/missing"), 0);
  EXPECT_TRUE(paths.empty());
}

TEST(FileFinder, AFolderLinkDoesNotMakeTheWalkEndless) {
  TempFolder temp;
  WriteBytes(temp.Path() / "Up" / "a.txt", "x");
  // The link points to the folder that holds it, so a walk that followed it would go on through
  // loop/loop/loop.
  fs::create_directory_symlink(temp.Path() / "Up", temp.Path() / "Up" / "loop");
  fs::create_symlink(temp.Path() / "Up" / "a.txt", temp.Path() / "Up" / "link.txt");
  FileFinder finder;
  StringArray paths;
  // a.txt and link.txt: a link to a file counts as a file, a link to a folder is not entered.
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
  // Two characters of three UTF-8 bytes each: only names are converted, contents stay as they are.
  // In Shift-JIS the size would be 4.
  EXPECT_EQ(GetFileSize(paths[0]), 6u);
  File file;
  ASSERT_TRUE(file.Open(paths[0], File::Mode::Read, nullptr));
}

TEST(CodePage, ConvertsBothWaysAndReplacesWhatCannotBeHeld) {
  // 0x5C and 0x7E stay backslash and tilde, and 0x87 0x40 is one of the characters that
  // Microsoft's code page adds to the standard set.
  EXPECT_EQ(SjisToUtf8("\x82\xA0\x5C\x7E\x87\x40"), "あ\\~①");
  EXPECT_EQ(Utf8ToSjis("あ\\~①"), "\x82\xA0\x5C\x7E\x87\x40");
  // One question mark for each character, not for each byte: the emoji takes four bytes in UTF-8.
  EXPECT_EQ(Utf8ToSjis("a€b😀c"), "a?b?c");
  // The pair 0x85 0x40 has no character and becomes one question mark. The literal is split
  // because the b would otherwise be read as a further digit of \x40.
  EXPECT_EQ(SjisToUtf8("a\x85\x40"
                       "b"),
            "a?b");
  // A first byte with nothing behind it must not make the converter read past the end.
  EXPECT_EQ(SjisToUtf8("end\x82"), "end?");
}

// File names must name the same file after both conversions, or the program
// would ask the file system for another one.
TEST(CodePage, TellsWhichNamesShiftJisHoldsExactly) {
  struct Case {
    const char* utf8;
    std::optional<std::string> sjis;
  };
  // "what?.txt" holds a real question mark and must pass, so looking for '?' in the converted name
  // is not enough. The last row is not valid UTF-8 at all.
  const Case cases[] = {{"memo.txt", "memo.txt"},
                        {"what?.txt", "what?.txt"},
                        {"日本語①～.txt", "\x93\xFA\x96\x7B\x8C\xEA\x87\x40\x81\x60.txt"},
                        {"café.txt", std::nullopt},
                        {"memo📎.txt", std::nullopt},
                        {"波〜線.txt", std::nullopt},  // U+301C comes back as U+FF5E
                        {"a¥b", std::nullopt},         // comes back as a backslash
                        {"caf\xE9.txt", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToSjisExactly(c.utf8), c.sjis);
  }
}

TEST(FileFinder, LeavesOutNamesShiftJisCannotHold) {
  TempFolder temp;
  // inside.txt could be held by itself, but its folder could not, so nothing below that folder is
  // listed.
  for (const char* name : {"café.txt", "café/inside.txt", "ok/memo📎.txt", "ok/日本語.txt"}) {
    WriteBytes(temp.Path() / "Up" / name, "x");
  }
  FileFinder finder;
  StringArray paths;
  ASSERT_EQ(finder.ListFiles(paths, temp.Text() + "/Up"), 1);
  EXPECT_EQ(paths[0], temp.Text() + "/Up/ok/\x93\xFA\x96\x7B\x8C\xEA.txt");
}

TEST(UIMessageBox, FormatsAndShowsWithTheGivenType) {
  // The recorder answers each box with 7, which must come back through UIMessageBox as the user's
  // choice.
  MessageBoxRecorder recorder(7);
  EXPECT_EQ(UIMessageBox("%s %d", "n", 5), 7);
  // An unsigned first argument picks the form with a type; without one the type is 0.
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
