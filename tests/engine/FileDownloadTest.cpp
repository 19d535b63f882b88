#include <filesystem>

#include "CodePage.h"
#include "EngineFolders.h"
#include "EngineParties.h"
#include "ThreadWait.h"

// Alice downloads from Bob.
class FileDownloadTest : public EngineTest {
 protected:
  DownloadOutcome Download(const std::string& name, std::function<bool()> giveUp = {}) {
    alice.engine->SetSelectedFileName(name);
    ThreadWait wait(std::move(giveUp));
    return alice.engine->Download(wait);
  }
  std::vector<FakeMailNetwork::SentMail> AliceSent(ExchangeKind kind) const {
    std::vector<FakeMailNetwork::SentMail> mails;
    for (const auto& mail : network.SentWith(Marker(kind))) {
      if (mail.from == kAlice) mails.push_back(mail);
    }
    return mails;
  }
  EventRow EndRow(const std::string& name) const {
    return {kBob, name + Sjis("のダウンロード終了")};
  }
};

TEST_F(FileDownloadTest, FilesArriveByteIdenticalWhateverTheirSize) {
  bob.engine->StartPolling();
  const std::size_t sizes[] = {
      0, 1, kChunkSize - 1, kChunkSize, kChunkSize + 1, 3 * kChunkSize + 5};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = Sjis("ファイル") + std::to_string(size) + ".bin";
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    WriteFileBytes(bob.Up(name), bytes);
    WriteFileBytes(alice.Down(name), "an older file of the same name");
    std::size_t acknowledgements = AliceSent(ExchangeKind::FileRecv).size();

    EXPECT_EQ(Download(name), DownloadOutcome::Complete);

    EXPECT_EQ(ReadFileBytes(alice.Down(name)), bytes);
    EXPECT_EQ(alice.rows.TakeRows(), (std::vector<EventRow>{EndRow(name)}));
    EXPECT_EQ(AliceSent(ExchangeKind::FileRecv).size() - acknowledgements,
              (size + kChunkSize - 1) / kChunkSize);
    EXPECT_FALSE(FileExists(WorkFilePath(alice.folder.Text())));
  }
  std::vector<FakeMailNetwork::SentMail> requests = AliceSent(ExchangeKind::FileRequest);
  ASSERT_EQ(requests.size(), std::size(sizes));
  EXPECT_EQ(requests[0].to, kBob);
  EXPECT_TRUE(requests[0].convertBody);
  for (const auto& ack : AliceSent(ExchangeKind::FileRecv)) {
    EXPECT_EQ(ack.to, kBob);
    EXPECT_EQ(ack.body, "RECV");
  }
}

TEST_F(FileDownloadTest, UnusablePeerOrNameSendsNothingButEndsWithTheRow) {
  struct Case {
    std::string peer;
    std::string name;
  };
  const Case cases[] = {{"bobquill.test", "a.txt"},
                        {"@quill.test", "a.txt"},
                        {"", "a.txt"},
                        {kBob, ""},
                        {kBob, ".."},
                        {kBob, "a/b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer + " " + c.name);
    alice.engine->SetPeerAddress(c.peer);
    EXPECT_EQ(Download(c.name), DownloadOutcome::Refused);
    EXPECT_EQ(alice.rows.TakeRows(),
              (std::vector<EventRow>{{c.peer, c.name + Sjis("のダウンロード終了")}}));
  }
  EXPECT_TRUE(network.Sent().empty());
  EXPECT_TRUE(network.Fetches().empty());
  EXPECT_TRUE(boxes.Texts().empty());
}

// A chunk left over from an abandoned transfer must not become part of the next file.
TEST_F(FileDownloadTest, ChunksLeftInTheMailboxAreDiscardedBeforeTheRequest) {
  network.Deliver(kBob, kAlice, ChunkSubject(), EncodeBase64Text("stale chunk!"));
  WriteFileBytes(bob.Up("fresh.txt"), "fresh content");
  bob.engine->StartPolling();
  EXPECT_EQ(Download("fresh.txt"), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("fresh.txt")), "fresh content");
}

// Played owner: the chunks arrive together in one fetch, with a stranger's first.
TEST_F(FileDownloadTest, TheRoundTakesThePeersChunksAndStopsAtTheEndMark) {
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.subject != Marker(ExchangeKind::FileRequest)) return;
    network.Deliver("mallory@quill.test", kAlice, ChunkSubject(), "RVZJTA==");
    network.Deliver("BOB@quill.test", kAlice, ChunkSubject(), "QU\r\nJD !");
    network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileData), " \r\n\t");
    network.Deliver(kBob, kAlice, ChunkSubject(), "QUJD");
  };
  EXPECT_EQ(Download("abc.txt"), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("abc.txt")), "ABC");
  std::vector<FakeMailNetwork::SentMail> acks = AliceSent(ExchangeKind::FileRecv);
  ASSERT_EQ(acks.size(), 1u) << "neither the stranger's chunk nor the end mark is acknowledged";
  EXPECT_EQ(acks[0].to, "BOB@quill.test");
  EXPECT_EQ(network.Waiting(kAlice, Marker(ExchangeKind::FileData)), 0);
}

// Played owner: five chunks offered, the user gives up after the second.
TEST_F(FileDownloadTest, GivingUpHalfWayKeepsTheChunksReceivedSoFar) {
  const std::string bytes = RandomBytes(5 * kChunkSize, 9);
  auto chunkText = [&](std::size_t i) {
    return BreakIntoLines(EncodeBase64Text(bytes.substr(i * kChunkSize, kChunkSize)));
  };
  std::atomic<std::size_t> acknowledged = 0;
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.subject == Marker(ExchangeKind::FileRequest)) {
      network.Deliver(kBob, kAlice, ChunkSubject(), chunkText(0));
    } else if (mail.subject == Marker(ExchangeKind::FileRecv) && ++acknowledged < 2) {
      network.Deliver(kBob, kAlice, ChunkSubject(), chunkText(acknowledged));
    }
  };
  WriteFileBytes(alice.Down("keep.tmp"), "other download");

  EXPECT_EQ(Download("five.bin", [&] { return acknowledged == 2; }), DownloadOutcome::Abandoned);

  EXPECT_EQ(ReadFileBytes(alice.Down("five.bin")), bytes.substr(0, 2 * kChunkSize));
  EXPECT_EQ(alice.rows.TakeRows(), (std::vector<EventRow>{EndRow("five.bin")}));
  EXPECT_FALSE(FileExists(WorkFilePath(alice.folder.Text())));
  EXPECT_EQ(ReadFileBytes(alice.Down("keep.tmp")), "other download");
}

TEST_F(FileDownloadTest, ProgressCountsBytesAgainstTheListedSize) {
  network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileInfo), "world,p.bin,786433");
  alice.engine->PollRound();
  WriteFileBytes(bob.Up("p.bin"), RandomBytes(kChunkSize + 1, 1));
  bob.engine->StartPolling();
  EXPECT_EQ(Download("p.bin"), DownloadOutcome::Complete);
  DownloadProgress progress = alice.rows.LatestProgress();
  EXPECT_EQ(progress.received, kChunkSize + 1);
  EXPECT_EQ(progress.expected, kChunkSize + 1);
}

TEST_F(FileDownloadTest, StoppingTheEngineEndsTheDownload) {
  std::atomic<bool> requested = false;
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.subject == Marker(ExchangeKind::FileRequest)) requested = true;
  };
  std::thread stopper([&] {
    network.WaitUntil([&] { return requested.load(); });
    alice.engine->Stop();
  });
  EXPECT_EQ(Download("never.txt"), DownloadOutcome::Abandoned);
  stopper.join();
  EXPECT_EQ(ReadFileBytes(alice.Down("never.txt")), "");
}

TEST_F(FileDownloadTest, AWorkFileThatCannotBeCreatedFailsTheDownload) {
  std::filesystem::create_directory(SjisToUtf8(WorkFilePath(alice.folder.Text())));
  EXPECT_EQ(Download("a.txt"), DownloadOutcome::Failed);
  std::vector<std::string> texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Couldn't open file: ", 0), 0u) << texts[0];
  EXPECT_FALSE(FileExists(alice.Down("a.txt")));
  EXPECT_EQ(alice.rows.TakeRows(), (std::vector<EventRow>{EndRow("a.txt")}));
}
