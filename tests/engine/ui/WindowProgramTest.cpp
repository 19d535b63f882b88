#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliProcess.h"
#include "MailServerParties.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

// The window program run as the desktop and a terminal start it, in a home of its own.
namespace {

// The arguments after the program's name in the desktop entry's Exec line.
std::vector<std::string> DesktopEntryArguments() {
  std::ifstream entry(QC_DESKTOP_ENTRY);
  std::string line;
  while (std::getline(entry, line) && !line.starts_with("Exec=")) {
  }
  std::istringstream words(line.substr(std::string_view("Exec=").size()));
  std::vector<std::string> arguments;
  for (std::string word; words >> word;) arguments.push_back(word);
  if (arguments.empty()) return arguments;
  EXPECT_EQ(arguments.front(), "quillcourier");
  arguments.erase(arguments.begin());
  return arguments;
}

bool PreparedAsAStartFolder(const fs::path& folder) {
  return fs::is_directory(folder / "Up") && fs::is_directory(folder / "Down") &&
         fs::exists(folder / "address.xml");
}

// Nothing of the program's in the folder, but for the configuration folder
// that the child process is given in the folder it is started in.
bool Untouched(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != ".config") return false;
  }
  return true;
}

class WindowProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(setenv("HOME", home.Text().c_str(), 1), 0);
    ASSERT_EQ(setenv("QT_QPA_PLATFORM", "offscreen", 1), 0);
  }
  TempFolder home;
  TempFolder terminalFolder;
};

}  // namespace

TEST_F(WindowProgramTest, TheDesktopStartsItInItsOwnFolderATerminalWhereItIs) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    fs::path used;    // prepared as the start folder on the first start
    fs::path spared;  // left as it was
  };
  const Case cases[] = {
      {"the desktop entry", DesktopEntryArguments(), home.Path() / "Quillcourier",
       terminalFolder.Path()},
      {"a terminal", {}, terminalFolder.Path(), home.Path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CliProcess window(terminalFolder.Path(), c.arguments, "", QC_WINDOW_PATH);
    // The first start waits for the settings with a box open: the folder is ready by then.
    EXPECT_TRUE(WaitFor([&] { return PreparedAsAStartFolder(c.used); })) << window.Errors();
    window.Signal(SIGKILL);
    window.Wait();
    EXPECT_TRUE(Untouched(c.spared)) << c.spared;
    for (const fs::path& folder : {home.Path(), terminalFolder.Path()}) {
      fs::remove_all(folder);
      fs::create_directory(folder);
    }
  }
}

TEST_F(WindowProgramTest, AHomeFolderThatIsThereIsUsedAsItIsAndOneThatCannotBeEndsTheStart) {
  const fs::path own = home.Path() / "Quillcourier";
  fs::create_directories(own / "Up");
  std::ofstream(own / "Up" / "offered.txt") << "kept";
  {
    CliProcess window(terminalFolder.Path(), {"--home"}, "", QC_WINDOW_PATH);
    EXPECT_TRUE(WaitFor([&] { return PreparedAsAStartFolder(own); })) << window.Errors();
  }
  EXPECT_TRUE(fs::exists(own / "Up" / "offered.txt"));

  fs::remove_all(own);
  std::ofstream(own) << "a file in the way";
  CliProcess window(terminalFolder.Path(), {"--home"}, "", QC_WINDOW_PATH);
  EXPECT_EQ(window.Wait(), 1);
  EXPECT_NE(window.Errors().find("quillcourier: cannot work in " + own.string()), std::string::npos)
      << window.Errors();
  EXPECT_TRUE(Untouched(terminalFolder.Path()));
}

TEST_F(WindowProgramTest, HelpTellsOfTheHomeFolderAndNeedsNoDisplay) {
  ASSERT_EQ(setenv("QT_QPA_PLATFORM", "no-such-platform", 1), 0);
  CliProcess window(terminalFolder.Path(), {"--help"}, "", QC_WINDOW_PATH);
  EXPECT_EQ(window.Wait(), 0) << window.Errors();
  EXPECT_NE(window.Output().find("--home   Work in ~/Quillcourier instead"), std::string::npos)
      << window.Output();
  EXPECT_TRUE(fs::is_empty(terminalFolder.Path()));
  EXPECT_TRUE(fs::is_empty(home.Path()));
}
