#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "MessageBoxRecorder.h"

// Every test of a settings binary runs with the start folder and the
// configuration folder in temporary folders (the user's own key is never
// touched); each test starts with both empty.
class SettingsTest : public testing::Test {
 protected:
  void SetUp() override;

  static std::filesystem::path StartPath();
  static std::filesystem::path SettingsFilePath() { return StartPath() / "address.xml"; }
  static std::filesystem::path KeyFilePath();

  MessageBoxRecorder boxes_;
};
