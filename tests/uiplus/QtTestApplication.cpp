/*
 * Supplies the QApplication that the widget tests need through a googletest environment,
 * registered during static initialisation, so no test has to create one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "DialogUnits.h"

namespace {

// One QApplication for the whole test program, made before the first test.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Comes before the application, so that the substitutions are in force for the first font it
    // looks up.
    InstallFontSubstitutions();
    application_ = std::make_unique<QApplication>(argc_, argv_);
    // Tests open and close one dialog after another; closing the last window must not quit the
    // event loop.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { application_.reset(); }

 private:
  // QApplication keeps referring to argc and argv, so they are members, declared before
  // application_ and therefore destroyed after it.
  int argc_ = 1;
  char name_[16] = "uiplus_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// googletest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
