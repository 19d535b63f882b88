/*
 * Gives the test program its own start and configuration folders, created once on first use and
 * shared through TheFolders.
 */
#include "TestFolders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "StartFolder.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct Folders {
  TempFolder start;
  TempFolder configuration;

  Folders() {
    // The order matters: RecordStartFolder has to follow chdir, and the comparison after it
    // catches a start folder that was recorded earlier and so points elsewhere.
    if (setenv("XDG_CONFIG_HOME", configuration.Text().c_str(), 1) != 0 ||
        chdir(start.Text().c_str()) != 0) {
      throw std::runtime_error("cannot enter the test folders");
    }
    RecordStartFolder();
    if (fs::path(StartFolder()) != start.Path()) {
      throw std::runtime_error("the start folder was recorded before the test folders existed");
    }
  }
};

Folders& TheFolders() {
  // Built on the first call, from SetUp or an accessor, and destroyed at program exit, which
  // removes both folders.
  static Folders folders;
  return folders;
}

// Makes the folders before any test can ask for the start folder.
class TestFoldersEnvironment : public testing::Environment {
 public:
  void SetUp() override { TheFolders(); }
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership and
// deletes the object.
testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new TestFoldersEnvironment);

}  // namespace

fs::path TestStartFolder() { return TheFolders().start.Path(); }

fs::path TestConfigurationFolder() { return TheFolders().configuration.Path(); }

void EmptyFolder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}
