#pragma once

#include <filesystem>

// The start folder and the configuration folder of a test program: temporary
// folders made before its first test, with the current directory, the
// recorded start folder and XDG_CONFIG_HOME pointing at them, so that the
// user's own settings and password key are never touched.
std::filesystem::path TestStartFolder();
std::filesystem::path TestConfigurationFolder();

// Removes everything inside `folder`, keeping the folder.
void EmptyFolder(const std::filesystem::path& folder);
