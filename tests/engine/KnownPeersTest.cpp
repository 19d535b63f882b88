#include "EngineParties.h"
#include "MemoryKeyStore.h"

// A copy that runs for days must take a peer added meanwhile (in the window,
// or by another process) without a restart.
TEST_F(EngineTest, APeerAddedToTheAddressBookIsKnownAtOnce) {
  const std::string carol = "carol@quill.test";
  MemoryKeyStore book;
  book.Add("Alice", kAlice);
  bob.engine->LoadKnownPeers(book);
  EXPECT_EQ(bob.engine->KnownPeers(), StringArray{kAlice});

  network.Deliver(carol, kBob, Marker(ExchangeKind::Request), "anything");
  bob.engine->PollRound();
  EXPECT_TRUE(network.SentWith(ExchangeKind::FileInfo).empty()) << "not a peer yet";

  book.Add("Carol", carol);
  EXPECT_EQ(bob.engine->KnownPeers(), (StringArray{kAlice, carol}));
  network.Deliver("Carol@Quill.test", kBob, Marker(ExchangeKind::Request), "anything");
  bob.engine->PollRound();
  std::vector<FakeMailNetwork::SentMail> sent = network.SentWith(ExchangeKind::FileInfo);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "Carol@Quill.test");

  bob.engine->SetKnownPeers({kAlice});
  book.Add("Dave", "dave@quill.test");
  EXPECT_EQ(bob.engine->KnownPeers(), StringArray{kAlice}) << "a list set in place of the book";
}
