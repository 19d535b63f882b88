/*
 * Runs two engines, each with its own history, over one fake network and compares what is shown
 * with what is stored. The sink makes its comparison at the moment a line is shown, since the
 * order could not be told afterwards. The tests follow a line through its states, send a failed
 * one again, and change the own address to see which history file is used. Each party's clock is a
 * plain number that the tests set.
 */
#include "ChatHistory.h"
#include "EngineParties.h"

namespace {

// A copy that keeps its history, and checks at each chat line shown that the
// line is already stored as shown.
struct HistorySink : PartySink {
  // A mismatch is only collected here; the tests look at shownBeforeStored when they are done.
  // Without a history every line counts as not stored, so the pointer has to be set before the
  // first line arrives.
  void AddChatLine(const HistoryLine& line) override {
    std::optional<HistoryLine> stored = history ? history->Find(line.id) : std::nullopt;
    if (!stored || *stored != line) shownBeforeStored.push_back(line.text);
    lines.push_back(line);
    PartySink::AddChatLine(line);
  }
  ChatHistory* history = nullptr;
  std::vector<std::string> shownBeforeStored;
  std::vector<HistoryLine> lines;
};

// The history's clock captures this object's address and reads `now` at each call, so a test moves
// time by assigning to it. For the same reason the object must stay where it was built.
struct KeptParty {
  KeptParty(FakeMailNetwork& network, FakeClock& clock, const std::string& email,
            const std::string& peer)
      : history((folder.Path() / "address.xml").string(), [this] { return now; }),
        engine(folder.Text(), network, sink, clock) {
    sink.history = &history;
    MailSettings settings;
    settings.email = email;
    engine.SetSettings(settings);
    engine.SetKnownPeers({peer});
    engine.SetPeerAddress(peer);
    engine.SetHistory(&history);
  }
  // The order of the members matters. The folder and the clock value exist before the history that
  // uses them, and the engine comes last, so it is destroyed before the sink, the history and the
  // folder.
  TempFolder folder;
  std::int64_t now = 1'767'000'000'000;
  ChatHistory history;
  HistorySink sink;
  Engine engine;
};

class ChatHistoryTest : public ::testing::Test {
 protected:
  FakeMailNetwork network;
  FakeClock clock;
  MessageBoxRecorder boxes;
  KeptParty alice{network, clock, kAlice, kBob};
  KeptParty bob{network, clock, kBob, kAlice};
};

TEST_F(ChatHistoryTest, EveryLineIsStoredBothWaysBeforeItIsShownWithTimePeerAndState) {
  struct Case {
    const char* name;
    std::atomic<int>* fault;
    LineState state;
  };
  const Case cases[] = {
      {"taken", nullptr, LineState::Sent},
      {"refused", &network.failingSends, LineState::Failed},
      {"broken off after the data", &network.unansweredSends, LineState::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arms the network for one failure, which the send below uses up.
    if (c.fault) *c.fault = 1;
    alice.now += 60'000;
    alice.engine.SendChatLine(std::string(c.name) + "\r\n");
    ASSERT_FALSE(alice.sink.lines.empty());
    const HistoryLine& shown = alice.sink.lines.back();
    EXPECT_EQ(shown.state, c.state);
    // The newest stored line must equal the shown one in every field, also when the send failed.
    EXPECT_EQ(alice.history.Latest(kBob, 1), (std::vector<HistoryLine>{shown}));
    EXPECT_EQ(shown.time, alice.now);
    EXPECT_EQ(shown.peer, kBob);
    EXPECT_EQ(shown.sender, kAlice);
    EXPECT_TRUE(shown.outgoing);
    EXPECT_EQ(shown.text, c.name);
  }
  // Far from Alice's time, so that the 5 checked below can only come from Bob's own clock.
  bob.now = 5;
  bob.engine.PollRound();
  std::vector<HistoryLine> taken = bob.history.Latest(kAlice, 10);
  ASSERT_EQ(taken.size(), 2u);  // the refused line never reached the mailbox
  EXPECT_EQ(taken[0].text, "taken");
  EXPECT_EQ(taken[0].sender, kAlice);
  EXPECT_FALSE(taken[0].outgoing);
  EXPECT_EQ(taken[0].state, LineState::Received);
  EXPECT_EQ(taken[0].time, 5);  // a plain mail says nothing of when it was sent
  EXPECT_EQ(bob.sink.lines, taken);
  // Calling front() on an empty list is no danger here: the message is built only when the
  // expectation fails.
  EXPECT_TRUE(alice.sink.shownBeforeStored.empty()) << alice.sink.shownBeforeStored.front();
  EXPECT_TRUE(bob.sink.shownBeforeStored.empty()) << bob.sink.shownBeforeStored.front();
  // The rows of the event list are as without a history.
  EXPECT_EQ(alice.sink.TakeRows().back(),
            (EventRow{kAlice, Sjis("（送信できたか分かりません）") + "broken off after the data"}));
}

TEST_F(ChatHistoryTest, ALineNotSentStaysSoAndCanBeSentAgainOnce) {
  // Only the first send fails, so the resend below meets a working network.
  network.failingSends = 1;
  alice.engine.SendChatLine("again");
  const std::int64_t id = alice.sink.lines.back().id;
  ASSERT_EQ(alice.history.Find(id)->state, LineState::Failed);
  EXPECT_TRUE(network.Sent().empty());

  EXPECT_EQ(alice.engine.ResendChatLine(id), SendOutcome::Accepted);
  EXPECT_EQ(alice.history.Find(id)->state, LineState::Sent);
  EXPECT_EQ(alice.sink.lines.back().id, id);
  // Still one line: the resend changed the state of the stored line and added none.
  EXPECT_EQ(alice.history.Latest(kBob, 10).size(), 1u);
  ASSERT_EQ(network.Sent().size(), 1u);
  EXPECT_EQ(network.Sent().back().body, "again");
  EXPECT_EQ(network.Sent().back().to, kBob);
  // Sent once: never twice, nor a line of the peer's.
  EXPECT_EQ(alice.engine.ResendChatLine(id), std::nullopt);
  bob.engine.PollRound();
  // Bob's newest line is one he received, so it is not his to send.
  EXPECT_EQ(bob.engine.ResendChatLine(bob.sink.lines.back().id), std::nullopt);
  EXPECT_EQ(alice.engine.ResendChatLine(id + 100), std::nullopt);
  EXPECT_EQ(network.Sent().size(), 1u);
}

TEST_F(ChatHistoryTest, EachOwnAddressKeepsItsOwnFileAndLinesOfAnUnusableStoreAreStillShown) {
  alice.engine.SendChatLine("as alice");
  MailSettings other = alice.engine.Settings();
  other.email = "carol@quill.test";
  alice.engine.SetSettings(other);
  // Alice's line to Bob is in her own file; under the new address the history with the same peer
  // starts empty.
  EXPECT_TRUE(alice.history.Latest(kBob, 10).empty());
  alice.engine.SendChatLine("as carol");
  EXPECT_EQ(alice.history.Latest(kBob, 10).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(alice.folder.Path() / "history-alice@quill.test.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(alice.folder.Path() / "history-carol@quill.test.sqlite"));

  // A directory under the file's name keeps the store from being opened. The line is still sent
  // and shown, and Problem() tells what went wrong.
  std::filesystem::create_directory(alice.folder.Path() / "history-dave@quill.test.sqlite");
  other.email = "dave@quill.test";
  alice.engine.SetSettings(other);
  alice.engine.SendChatLine("as dave");
  EXPECT_EQ(alice.sink.lines.back().text, "as dave");
  EXPECT_EQ(alice.sink.lines.back().state, LineState::Sent);
  EXPECT_FALSE(alice.history.Problem().empty());
}

}  // namespace
