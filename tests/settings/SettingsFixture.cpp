#include "SettingsFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "StartFolder.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Records the start folder before any test can ask for it.
class SettingsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    start_ = std::make_unique<TempFolder>();
    configuration_ = std::make_unique<TempFolder>();
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", configuration_->Text().c_str(), 1), 0);
    ASSERT_EQ(chdir(start_->Text().c_str()), 0);
    RecordStartFolder();
    ASSERT_EQ(fs::path(StartFolder()), start_->Path());
  }

  void TearDown() override {
    start_.reset();
    configuration_.reset();
  }

  static fs::path Start() { return start_->Path(); }
  static fs::path Configuration() { return configuration_->Path(); }

 private:
  static inline std::unique_ptr<TempFolder> start_;
  static inline std::unique_ptr<TempFolder> configuration_;
};

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new SettingsEnvironment);

void Empty(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

}  // namespace

void SettingsTest::SetUp() {
  Empty(StartPath());
  Empty(SettingsEnvironment::Configuration());
}

fs::path SettingsTest::StartPath() { return SettingsEnvironment::Start(); }

fs::path SettingsTest::KeyFilePath() {
  return SettingsEnvironment::Configuration() / "Quillcourier" / "password.key";
}
