#pragma once

#include <gtest/gtest.h>

#include <string>

#include "LocalMailServers.h"

// Tests against the local mail servers with their two accounts; a server that
// is not running fails the test loudly.
class LocalAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem = LocalMailServersProblem();
    ASSERT_TRUE(problem.empty()) << problem;
    auto accounts = LocalMailAccounts();
    alice_ = accounts[0];
    bob_ = accounts[1];
  }

  MailAccount alice_;
  MailAccount bob_;
};
