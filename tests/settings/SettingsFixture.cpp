/*
 * Empties both folders before each test, so a key or settings file left by one cannot reach the
 * next.
 */
#include "SettingsFixture.h"

#include "TestFolders.h"

namespace fs = std::filesystem;

void SettingsTest::SetUp() {
  EmptyFolder(StartPath());
  EmptyFolder(TestConfigurationFolder());
}

fs::path SettingsTest::StartPath() { return TestStartFolder(); }

fs::path SettingsTest::KeyFilePath() {
  return TestConfigurationFolder() / "Quillcourier" / "password.key";
}
