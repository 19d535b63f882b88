/*
 * Runs two whole exchange stacks, Alice's and Bob's, over one in-memory mail network and one
 * virtual clock, and checks what reaches the sink, the address book, the history and the download
 * folder. Some tests drive the conversation by hand with PollRound, so the order of their calls
 * decides what each side has seen. The others start an engine's polling or queue a download, whose
 * work goes on while the test waits in real time through WaitFor.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "EngineFolders.h"
#include "EngineTexts.h"
#include "ExchangeStack.h"
#include "JapaneseText.h"
#include "SafetyNumber.h"
#include "SealedParties.h"
#include "SealingTexts.h"
#include "TextUtil.h"

namespace {

// The rows of a copy, and how often its queue of downloads told of a change.
class StackReports : public EventRowQueue {
 public:
  // Atomic because the test reads the count on its own thread while a queued download works on
  // another.
  void ShowQueuedDownloads() override { ++queueChanges; }
  std::atomic<int> queueChanges = 0;
};

// One copy of the program as both programs build it, over the fake network,
// with its start folder, address book and key folder in a folder of its own.
struct StackParty {
  // The folders and the address book are written before the stack is built on their paths. The
  // settings and the peer come last, as they go to the engine that the stack owns.
  StackParty(FakeMailNetwork& network, FakeClock& clock, const std::string& address,
             const std::string& peer)
      : email(address) {
    CreateExchangeFolders(home.Text());
    WriteAddressBook(Book(), {peer});
    stack = std::make_unique<ExchangeStack>(reports, ExchangeParts{.network = &network,
                                                                   .clock = &clock,
                                                                   .startFolder = home.Text(),
                                                                   .addressBook = Book(),
                                                                   .keyFolder = home.Text()});
    const std::string user = address.substr(0, address.find('@'));
    Engine().SetSettings({"127.0.0.1", "127.0.0.1", address, user, user + "-password"});
    Engine().SetPeerAddress(peer);
  }

  std::string Book() const { return home.Text() + "/address.xml"; }
  ::Engine& Engine() { return stack->GetEngine(); }
  const PublicKey& Own() { return stack->OwnKey(nullptr)->publicKey; }

  // Members are destroyed in reverse order: the stack goes first, while the sink it was given by
  // reference and the folder it works in still exist. Keep `stack` last.
  TempFolder home;
  std::string email;
  StackReports reports;
  std::unique_ptr<ExchangeStack> stack;
};

// Bounded: false when `done` does not hold within ten seconds.
bool WaitFor(const std::function<bool()>& done) {
  // Real time, not the FakeClock, because the threads waited for run in real time. The limit is
  // looked at only between calls of `done`, so a `done` that blocks is not cut short.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

// The network and the clock stand before the parties, which keep pointers to them: they are built
// first and destroyed last. Each party has the other as the one peer in its address book.
class ExchangeStackTest : public ::testing::Test {
 protected:
  FakeMailNetwork network;
  FakeClock clock;
  MessageBoxRecorder boxes;
  StackParty alice{network, clock, kAlice, kBob};
  StackParty bob{network, clock, kBob, kAlice};
};

TEST_F(ExchangeStackTest, KeysOfferedAndConfirmedThroughTheStacksSealWhatFollows) {
  // Only Alice offers. Bob's round must come before Alice's, so that the mail bringing her his key
  // is waiting when she polls; without both keys neither side could confirm below.
  ASSERT_TRUE(alice.stack->OfferKey(kBob));
  ASSERT_TRUE(bob.Engine().PollRound());
  ASSERT_TRUE(alice.Engine().PollRound());
  const std::string number = SafetyNumber(alice.Own(), kAlice, bob.Own(), kBob);
  // The sealing layer's reports reach the program's sink.
  const EventRow received{kAlice, GetString(kKeyReceivedFormat.c_str(), number.c_str())};
  EXPECT_EQ(bob.reports.TakeRows(), std::vector<EventRow>{received});

  struct Case {
    StackParty& at;
    std::string peer;
    std::string typed;
    KeyConfirmation expected;
  };
  // The refused attempts come first, which also shows that they do not spoil the later
  // confirmation. The wrong number has the right length, so its digits alone give it away; Carol
  // gets the right number but is not in Alice's book.
  for (const Case& c :
       {Case{alice, kBob, std::string(number.size(), '1'), KeyConfirmation::WrongNumber},
        Case{alice, "carol@quill.test", number, KeyConfirmation::NotAPeer},
        Case{alice, kBob, number, KeyConfirmation::Confirmed},
        Case{bob, kAlice, number, KeyConfirmation::Confirmed}}) {
    SCOPED_TRACE(c.at.email + " confirms " + c.peer);
    EXPECT_EQ(c.at.stack->ConfirmKey(c.peer, c.typed, nullptr), c.expected);
  }
  // Into the stack's own address book.
  std::optional<PeerKey> confirmed = FindPeerKey(LoadPeerKeys(alice.Book()), kBob);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->state, PeerKey::State::Confirmed);

  ASSERT_EQ(alice.Engine().SendChatLine("sealed line"), SendOutcome::Accepted);
  std::vector<FakeMailNetwork::SentMail> chats = network.SentWith(ExchangeKind::Chat);
  ASSERT_EQ(chats.size(), 1u);
  // The network logs the body as the engine's side handed it over, before any wire encoding, so
  // the text must already be sealed at that point.
  EXPECT_EQ(chats[0].body.find("sealed line"), std::string::npos);
  // Drops the rows gathered so far, so that the comparison below sees those of the next round
  // alone.
  bob.reports.TakeRows();
  ASSERT_TRUE(bob.Engine().PollRound());
  EXPECT_EQ(bob.reports.TakeRows(), (std::vector<EventRow>{{kAlice, "sealed line"}}));

  // Beside the address book: the key's row and the sealed line in clear.
  EXPECT_TRUE(std::filesystem::exists(bob.home.Path() / "history-bob@quill.test.sqlite"));
  std::vector<HistoryLine> kept = bob.stack->History().Latest(kAlice, 10);
  // Needed before front() and back(), which must not be called on an empty vector. The lines come
  // oldest first: the key's event in front, the chat line at the back.
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(kept.front().kind, LineKind::Event);
  EXPECT_EQ(kept.front().text, received.message);
  EXPECT_EQ(kept.back().kind, LineKind::Chat);
  EXPECT_EQ(kept.back().text, "sealed line");
  EXPECT_EQ(kept.back().state, LineState::Received);
  // Read after the line was stored, so the line's time may equal it but not pass it. With now at
  // 1'000'000, times from 940'001 to 1'000'000 are accepted.
  const std::int64_t now = bob.stack->History().Now();
  EXPECT_LE(kept.back().time, now);
  EXPECT_GT(kept.back().time, now - 60'000);
  EXPECT_EQ(alice.stack->History().Latest(kBob, 1).back().state, LineState::Sent);
}

TEST_F(ExchangeStackTest, AKeyOfferTheServerDoesNotTakeIsShownInABox) {
  // The send then fails before the mail is logged or delivered, and its text is what the one box
  // must show.
  network.down = true;
  EXPECT_FALSE(alice.stack->OfferKey(kBob));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{FakeMailNetwork::kDownText});
}

TEST_F(ExchangeStackTest, AQueuedDownloadRunsOnTheEngineAndItsProgressReachesQueueAndSink) {
  const std::string bytes = RandomBytes(5000, 7);
  WriteFileBytes(bob.home.Text() + "/Up/a.bin", bytes);
  // Bob has to answer while the test thread waits, so he polls on his own. Alice's polling is not
  // started; her download completes without it.
  bob.Engine().StartPolling();
  alice.stack->Downloads().Add(kBob, "a.bin");
  ASSERT_TRUE(WaitFor([&] {
    // Finished downloads stay in the list, so the first keeps index 0 and the second one added
    // below is found at index 1.
    return alice.stack->Downloads().Items()[0].state == QueuedDownload::State::Complete;
  }));
  EXPECT_EQ(ReadFileBytes(alice.home.Text() + "/Down/a.bin"), bytes);
  EXPECT_EQ(alice.stack->Downloads().Items()[0].progress.received, bytes.size());
  EXPECT_EQ(alice.reports.LatestProgress().received, bytes.size());
  EXPECT_GT(alice.reports.queueChanges, 0);
  std::vector<HistoryLine> kept = alice.stack->History().Latest(kBob, 10);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().kind, LineKind::Event);
  EXPECT_EQ(kept.back().text, "a.bin" + kDownloadEndedText);
  // The row keeps where the file landed, also under a numbered name, so that
  // it opens after a restart.
  EXPECT_EQ(kept.back().file, "a.bin");
  // The first a.bin still lies in Down, so the same request lands as a.2.bin, and the history row
  // must name that file and not the one asked for.
  alice.stack->Downloads().Add(kBob, "a.bin");
  ASSERT_TRUE(WaitFor([&] {
    return alice.stack->Downloads().Items()[1].state == QueuedDownload::State::Complete;
  }));
  kept = alice.stack->History().Latest(kBob, 10);
  EXPECT_EQ(kept.back().file, "a.2.bin");
  EXPECT_EQ(EarlierDownloadPath(alice.home.Text(), kept.back().file),
            alice.home.Text() + "/Down/a.2.bin");
  // Rows other than those of an ended download must carry no file name.
  for (const HistoryLine& line : kept) {
    if (line.text.find(kDownloadEndedText) == std::string::npos) {
      EXPECT_EQ(line.file, "");
    }
  }
}

TEST_F(ExchangeStackTest, StopCancelsTheQueueBeforeItEndsThePollThread) {
  // Bob never answers: the download waits until it is cancelled.
  alice.Engine().StartPolling();
  alice.stack->Downloads().Add(kBob, "a.bin");
  // Stopping earlier could meet a download that is still queued, and the test would not show that
  // a running one is cancelled.
  ASSERT_TRUE(WaitFor(
      [&] { return alice.stack->Downloads().Items()[0].state == QueuedDownload::State::Running; }));
  // Real pauses, as the programs take them: the engine's virtual ones would not
  // wait for the download's thread.
  EXPECT_TRUE(alice.stack->Stop([](std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }));
  // Stop has returned by now, so these states are settled and need no WaitFor. The cancelled
  // download remains in the list.
  EXPECT_EQ(alice.stack->Downloads().Items()[0].state, QueuedDownload::State::Cancelled);
  EXPECT_FALSE(alice.stack->Downloads().Busy());
  EXPECT_TRUE(alice.Engine().Stopping());
  EXPECT_TRUE(alice.Engine().PollFinished());
}
