/*
 * Checks chat lines through the engine from both ends: what a typed text becomes as a mail, what
 * the sender's and the receiver's event lists show, and how a line is marked when the server
 * refused it or gave no answer. TakeRows hands out the rows gathered since it was last called, so
 * each case sees only its own.
 */
#include "EngineParties.h"

TEST_F(EngineTest, ChatLinesLoseTrailingWhiteSpaceOnly) {
  struct Case {
    std::string typed;
    std::optional<std::string> sent;  // none: nothing is sent
  };
  // Only the end is trimmed, so the line break inside the last text stays. A text of nothing but
  // white space becomes empty and is not sent.
  const Case cases[] = {
      {"abc\r\n", "abc"},
      {"  \r\n\t \r\n", std::nullopt},
      {"", std::nullopt},
      {Sjis("全角　"), Sjis("全角　")},  // a full-width space at the end stays
      {"one\r\ntwo\r\n", "one\r\ntwo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The network keeps the mails of earlier cases, so each case compares with the count before
    // it.
    std::size_t before = network.Sent().size();
    alice.engine->SendChatLine(c.typed);
    std::vector<FakeMailNetwork::SentMail> sent = network.Sent();
    std::vector<EventRow> rows = alice.rows.TakeRows();
    if (!c.sent) {
      EXPECT_EQ(sent.size(), before);
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().to, kBob);
    EXPECT_EQ(sent.back().kind, ExchangeKind::Chat);
    EXPECT_EQ(sent.back().body, *c.sent);
    EXPECT_EQ(rows, (std::vector<EventRow>{{kAlice, *c.sent}}));
  }
}

TEST_F(EngineTest, ChatFromEverySenderIsShownInMailboxOrder) {
  alice.engine->SendChatLine(Sjis("こんにちは\r\n二行目です。\r\n"));
  // An empty body and one that begins with a dot must both arrive unchanged.
  network.Deliver("stranger@else.test", kBob, Marker(ExchangeKind::Chat), "");
  network.Deliver("stranger@else.test", kBob, Marker(ExchangeKind::Chat), ".dot");
  bob.engine->PollRound();
  std::vector<EventRow> expected = {{kAlice, Sjis("こんにちは\r\n二行目です。")},
                                    {"stranger@else.test", ""},
                                    {"stranger@else.test", ".dot"}};
  EXPECT_EQ(bob.rows.TakeRows(), expected);
  EXPECT_EQ(network.Waiting(kBob, Marker(ExchangeKind::Chat)), 0);
}

TEST_F(EngineTest, AnOwnLineTheServerDidNotTakeIsMarkedAndSaysSo) {
  struct Case {
    const char* name;
    // A reference to the network's own counter, so assigning to it arms the network even though
    // the cases are const.
    std::atomic<int>& failure;  // how many sends go wrong that way
    SendOutcome sent;
    std::string row;
    bool delivered;
  };
  const Case cases[] = {
      {"taken", network.failingSends, SendOutcome::Accepted, "line", true},
      {"refused", network.failingSends, SendOutcome::NotSent, Sjis("（送信できませんでした）line"),
       false},
      {"broken off after the data", network.unansweredSends, SendOutcome::Unknown,
       Sjis("（送信できたか分かりません）line"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.failure = c.sent == SendOutcome::Accepted ? 0 : 1;
    boxes.Clear();
    EXPECT_EQ(alice.engine->SendChatLine("line\r\n"), c.sent);
    EXPECT_EQ(alice.rows.TakeRows(), (std::vector<EventRow>{{kAlice, c.row}}));
    EXPECT_EQ(boxes.Texts().size(), c.sent == SendOutcome::Accepted ? 0u : 1u);
    // A send without an answer has still put the mail in Bob's mailbox, which is why its outcome
    // is Unknown and not NotSent.
    EXPECT_EQ(network.Waiting(kBob, Marker(ExchangeKind::Chat)), c.delivered ? 1 : 0);
    // Empties Bob's mailbox so that the next case counts from 0.
    bob.engine->PollRound();
    bob.rows.TakeRows();
  }
  EXPECT_EQ(alice.engine->SendChatLine(" \r\n"), std::nullopt) << "nothing to send";
}
