#include <gtest/gtest.h>
#include <stdlib.h>

#include "CliProcess.h"
#include "HistoryStore.h"
#include "SjisLiteral.h"

namespace {

constexpr const char* kOwn = "alice@quill.test";
constexpr const char* kPeer = "bob@quill.test";
constexpr int kUsage = 2;

class CliHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);  // the child prints local time
    std::string errors;
    ASSERT_EQ(RunCli(folder.Path(),
                     {"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", kOwn,
                      "--user", "alice"},
                     "secret\n", nullptr, &errors),
              0)
        << errors;
    std::string problem;
    std::unique_ptr<HistoryStore> store =
        HistoryStore::Open(HistoryPath((folder.Path() / "address.xml").string(), kOwn), &problem);
    ASSERT_TRUE(store) << problem;
    auto add = [&](std::int64_t time, bool outgoing, LineState state, const std::string& text,
                   const std::string& peer = kPeer) {
      HistoryLine line{0,        time,  peer,           outgoing ? kOwn : peer,
                       outgoing, state, LineKind::Chat, text};
      ASSERT_TRUE(store->Add(line));
    };
    add(1767225600000, false, LineState::Received, "明けましておめでとう"_sjis);
    add(1767225661000, true, LineState::Sent, "今年もよろしく\r\n二行目"_sjis);
    add(1767225722000, true, LineState::Failed, "届かなかった行"_sjis);
    add(1767225783000, false, LineState::Received, "\x1B]0;owned\x07");
    add(1767225844000, false, LineState::Received, "carol's", "carol@quill.test");
  }

  std::string History(const std::vector<std::string>& options, int status = 0) {
    std::vector<std::string> args = {"history"};
    args.insert(args.end(), options.begin(), options.end());
    std::string output;
    std::string errors;
    EXPECT_EQ(RunCli(folder.Path(), args, "", &output, &errors), status) << errors;
    return status == 0 ? output : errors;
  }

  TempFolder folder;
};

TEST_F(CliHistoryTest, PrintsTimeSenderAndTextOfThePeerOldestFirstEscaped) {
  EXPECT_EQ(History({"--peer", "BOB@quill.test"}),
            "2026-01-01 00:00:00\tbob@quill.test\t明けましておめでとう\n"
            "2026-01-01 00:01:01\talice@quill.test\t今年もよろしく\\r\\n二行目\n"
            "2026-01-01 00:02:02\talice@quill.test\t（送信できませんでした）届かなかった行\n"
            "2026-01-01 00:03:03\tbob@quill.test\t\\x1b]0;owned\\x07\n");
  EXPECT_EQ(History({"--peer", kPeer, "--limit", "1"}),
            "2026-01-01 00:03:03\tbob@quill.test\t\\x1b]0;owned\\x07\n");
  EXPECT_EQ(History({"--peer", kPeer, "--search", "よろしく 二行"}),
            "2026-01-01 00:01:01\talice@quill.test\t今年もよろしく\\r\\n二行目\n");
  EXPECT_EQ(History({"--peer", kPeer, "--search", "carol"}), "");
  EXPECT_EQ(History({"--peer", "nobody@quill.test"}), "");
}

TEST_F(CliHistoryTest, BadArgumentsAreRefusedWithClearMessages) {
  struct Case {
    std::vector<std::string> options;
    std::string errorPart;
  };
  const Case cases[] = {
      {{}, "history needs --peer ADDRESS"},
      {{"--peer", kPeer, "extra"}, "history takes no arguments"},
      {{"--peer", kPeer, "--limit", "0"}, "--limit needs a positive number of rows"},
      {{"--peer", kPeer, "--limit", "many"}, "--limit needs a positive number of rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorPart);
    EXPECT_NE(History(c.options, kUsage).find(c.errorPart), std::string::npos);
  }
}

}  // namespace
