#include "EngineParties.h"
#include "ExchangeKind.h"
#include "MemoryKeyStore.h"
#include "TextUtil.h"
#include "ThreadWait.h"
#include "TransferHeaders.h"

namespace {

std::vector<std::string> ChunkTexts(const std::string& bytes) {
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < bytes.size(); at += kChunkSize) {
    texts.push_back(BreakIntoLines(Base64Text(bytes.substr(at, kChunkSize))));
  }
  return texts;
}

}  // namespace

// Alice's address book remembers whether Bob's copy speaks the transfer
// extension; a download from a peer known to speak it asks for the file at
// once, without the file list.
class GetWithoutFileListTest : public EngineTest {
 protected:
  MemoryKeyStore aliceBook;

  void SetUp() override {
    EngineTest::SetUp();
    aliceBook.Add("Bob", kBob);
    alice.engine->LoadKnownPeers(aliceBook);
  }
  // A copy of Alice started anew on the same address book: no list in memory.
  std::unique_ptr<Party> FreshAlice() {
    auto fresh = std::make_unique<Party>(network, clock, kAlice);
    fresh->engine->SetPeerAddress(kBob);
    fresh->engine->LoadKnownPeers(aliceBook);
    return fresh;
  }
  static DownloadOutcome Download(Party& party, const std::string& name,
                                  std::function<bool()> giveUp = {}) {
    party.engine->SetSelectedFileName(name);
    ThreadWait wait(std::move(giveUp));
    return party.engine->Download(wait);
  }
  std::size_t RequestsBy(const std::string& from) const {
    std::size_t count = 0;
    for (const auto& mail : network.SentWith(ExchangeKind::Request)) count += mail.from == from;
    return count;
  }
};

TEST_F(GetWithoutFileListTest, AnUnknownPeerIsAskedForTheListFirstAndOnceSeenToSpeakItNoMore) {
  const std::string first = RandomBytes(2 * kChunkSize + 9, 21);
  WriteFileBytes(bob.Up("f.bin"), first);
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  EXPECT_TRUE(alice.engine->FileListNeededFor(kBob)) << "not yet seen";

  ThreadWait listWait;
  ASSERT_EQ(alice.engine->RequestFileList(listWait), FileListOutcome::Received);
  EXPECT_EQ(Download(alice, "f.bin"), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down("f.bin")) == first);
  EXPECT_FALSE(alice.engine->FileListNeededFor(kBob));
  EXPECT_TRUE(aliceBook.Find(kBob)->speaksExtension);

  // A new process: only the request goes out, and the end mark checks the file.
  const std::string second = RandomBytes(3 * kChunkSize, 22);
  WriteFileBytes(bob.Up("g.bin"), second);
  std::unique_ptr<Party> fresh = FreshAlice();
  fresh->engine->StartPolling();
  ASSERT_FALSE(fresh->engine->FileListNeededFor(kBob));
  EXPECT_EQ(Download(*fresh, "g.bin"), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(fresh->Down("g.bin")) == second);
  EXPECT_EQ(RequestsBy(kAlice), 1u) << "the first download's alone";
  EXPECT_EQ(fresh->rows.LatestProgress().expected, second.size()) << "from the checked chunks";

  // Not offered: the owner's end mark alone, which says nothing of the extension.
  fresh.reset();
  std::unique_ptr<Party> another = FreshAlice();
  EXPECT_EQ(Download(*another, "none.bin"), DownloadOutcome::PeerCouldNotSend);
  EXPECT_FALSE(another->engine->FileListNeededFor(kBob));
  // With its own extension off a copy always asks for the list.
  another->SetExtensions(false);
  EXPECT_TRUE(another->engine->FileListNeededFor(kBob));
}

// Bob's copy was seen to speak the extension, and now answers plain (another
// version, or its extension turned off): Alice asks for the list while the
// plain chunks come, checks the size by it, and forgets the extension.
TEST_F(GetWithoutFileListTest, ARememberedPeerThatAnswersPlainIsCheckedByItsListAndForgotten) {
  RememberExtension(aliceBook, kBob, true);
  const std::string bytes = RandomBytes(2 * kChunkSize + 5, 23);
  WriteFileBytes(bob.Up("p.bin"), bytes);
  bob.SetExtensions(false);
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  ASSERT_FALSE(alice.engine->FileListNeededFor(kBob));

  EXPECT_EQ(Download(alice, "p.bin"), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down("p.bin")) == bytes);
  EXPECT_EQ(RequestsBy(kAlice), 1u);
  EXPECT_EQ(alice.engine->ListedSize("p.bin"), bytes.size());
  EXPECT_TRUE(alice.engine->FileListNeededFor(kBob));
  EXPECT_FALSE(aliceBook.Find(kBob)->speaksExtension);
}

// A plain owner played from the message tables, whose list says what the test wants.
TEST_F(GetWithoutFileListTest, APlainAnswerWithoutTheListTakesTheFileOnlyWhenTheListedSizeFits) {
  const std::string bytes = RandomBytes(kChunkSize + 40, 24);
  const std::vector<std::string> texts = ChunkTexts(bytes);
  struct Case {
    const char* what;
    std::optional<std::string> list;  // the FileInfo body; none: no answer
    DownloadOutcome outcome;
  };
  const Case cases[] = {
      {"the listed size", "world,p.bin," + std::to_string(bytes.size()), DownloadOutcome::Complete},
      {"another size", "world,p.bin," + std::to_string(bytes.size() - 1),
       DownloadOutcome::WrongSize},
      {"no list", std::nullopt, DownloadOutcome::Abandoned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RememberExtension(aliceBook, kBob, true);
    std::unique_ptr<Party> asker = FreshAlice();
    asker->engine->StartPolling();
    std::atomic<bool> endSent = false;
    network.onSend = [&, sent = std::size_t{0}](const FakeMailNetwork::SentMail& mail) mutable {
      if (mail.from != kAlice) return;
      if (mail.kind == ExchangeKind::Request && c.list) {
        network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileInfo), *c.list);
      }
      if (mail.kind != ExchangeKind::FileRequest && mail.kind != ExchangeKind::FileRecv) return;
      if (sent < texts.size()) {
        network.DeliverChunk(kBob, kAlice, texts[sent++]);
      } else if (!endSent) {
        network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), "");
        endSent = true;
      }
    };
    // The only wait that does not end by itself is the one for a list that never comes.
    const DownloadOutcome outcome = Download(*asker, "p.bin", [&] {
      return !c.list && endSent &&
             network.Waiting(kAlice, SubjectMarker(ExchangeKind::FileData)) == 0;
    });
    network.onSend = nullptr;
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(FileExists(asker->Down("p.bin")), c.outcome == DownloadOutcome::Complete);
    if (c.outcome == DownloadOutcome::Complete) {
      EXPECT_TRUE(ReadFileBytes(asker->Down("p.bin")) == bytes);
    } else {
      EXPECT_TRUE(ReadFileBytes(asker->Down("p.bin.partial")) == bytes) << "kept for the next";
    }
    EXPECT_FALSE(aliceBook.Find(kBob)->speaksExtension);
  }
}
