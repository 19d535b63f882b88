#include <atomic>

#include "EngineTexts.h"
#include "MailClient.h"
#include "MailServerParties.h"

class MailboxCapsOverMailServersTest : public MailServerTest {
 protected:
  // The mail beyond the caps must not stay for the tests after this one.
  void TearDown() override { CountMailboxMails(LocalMailAccounts().at(1), true); }
};

// Legitimate mail can carry a header larger than any reply the client reads
// whole: here 1500 trace lines (about 100 KB) under the chat Subject, at Bob's.
TEST_F(MailboxCapsOverMailServersTest, AMailWithAHugeHeaderIsLeftWhileChatGoesOn) {
  MailHeaders trace;
  for (int i = 0; i < 1500; ++i) {
    trace.push_back({"X-Trace-" + std::to_string(i),
                     "relayed by relay" + std::to_string(i) + ".quill.test for bob@quill.test"});
  }
  MailClient sender;
  sender.showFailures = false;
  ASSERT_EQ(sender.SendMail(kMailServerHost, kAlice, kBob, SubjectMarker(ExchangeKind::Chat),
                            "a line in a heavy mail", trace),
            SendOutcome::Accepted);
  ASSERT_TRUE(WaitFor([&] { return Waiting(bobAccount, ExchangeKind::Chat) == 1; }));

  bob.engine->StartPolling();
  std::vector<EventRow> seen;
  auto hasRow = [&](const EventRow& row) {
    for (EventRow& taken : bob.rows.TakeRows()) seen.push_back(std::move(taken));
    return std::ranges::find(seen, row) != seen.end();
  };
  ASSERT_TRUE(WaitFor([&] { return hasRow({bobAccount.pop, kMailLeftTooLargeText}); }));
  alice.engine->SendChatLine("still talking");
  EXPECT_TRUE(WaitFor([&] { return hasRow({kAlice, "still talking"}); }));
  bob.engine->Stop();
  EXPECT_TRUE(bob.engine->WaitForPollThread());

  EXPECT_EQ(std::ranges::count(seen, EventRow{bobAccount.pop, kMailLeftTooLargeText}), 1);
  EXPECT_EQ(std::ranges::count(seen, EventRow{kAlice, "a line in a heavy mail"}), 0);
  EXPECT_EQ(Waiting(bobAccount, ExchangeKind::Chat), 1) << "the heavy mail stays in the mailbox";
  EXPECT_TRUE(boxes.Texts().empty());
}
