/*
 * Plays whole downloads through the engine and checks what they leave behind: the outcome, the
 * files in Down, the rows shown to the user and the mails sent. The owner's side is either Bob's
 * real engine polling, or a hook on the fake network that answers the downloader's mails with
 * prepared chunks and an end mark. Every test goes through one blocking Download call, so whatever
 * must happen meanwhile runs in a hook, in the give-up condition or on another thread. Rows are
 * drained with TakeRows, so each check sees just the rows added since the one before.
 */
#include <filesystem>

#include "CodePage.h"
#include "EngineFolders.h"
#include "EngineParties.h"
#include "JapaneseText.h"
#include "NewsTellingTransport.h"
#include "ThreadWait.h"

// Alice downloads from Bob.
class FileDownloadTest : public EngineTest {
 protected:
  // The engine takes the name from its selection, not as an argument, so it has to be set before
  // Download. Without `giveUp` the wait gets an empty function, and the user never gives up.
  DownloadOutcome Download(const std::string& name, std::function<bool()> giveUp = {}) {
    alice.engine->SetSelectedFileName(name);
    ThreadWait wait(std::move(giveUp));
    return alice.engine->Download(wait);
  }
  // Mails that Alice sent of this kind, in the order of the network's log. The log grows over the
  // whole test, so callers that repeat downloads compare counts before and after.
  std::vector<FakeMailNetwork::SentMail> AliceSent(ExchangeKind kind) const {
    std::vector<FakeMailNetwork::SentMail> mails;
    for (const auto& mail : network.SentWith(kind)) {
      if (mail.from == kAlice) mails.push_back(mail);
    }
    return mails;
  }
  EventRow EndRow(const std::string& name) const {
    return {kBob, name + Sjis("のダウンロード終了")};
  }
  // The ended row of a download that took a numbered name beside an earlier file.
  EventRow NumberedEndRow(const std::string& name, const std::string& taken) const {
    return {kBob, name + Sjis("のダウンロード終了（同じ名前のファイルがあるため、") + taken +
                      Sjis("に保存しました）")};
  }
  EventRow PartialRow(const std::string& name) const {
    return {kBob, Sjis("受け取った部分を") + name + Sjis(".partialに残しました。")};
  }
  // Names directly in Down, in no particular order, since directory iteration promises none;
  // callers therefore compare the number only.
  std::vector<std::string> DownNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(alice.folder.Path() / "Down")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // Alice's file list from Bob, as the file list command leaves it before a download.
  void ListFiles(const std::string& sjisBody) {
    // `sjisBody` starts with its own comma, as in ",f.bin,5", which makes the mail
    // "world,f.bin,5". An empty one gives a bare "world" and so empties the list an earlier call
    // left.
    network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileInfo), SjisToJis("world" + sjisBody));
    alice.engine->PollRound();
  }
  // Bob's side played: the chunks of `texts`, each after the acknowledgement of
  // the one before, then the end mark.
  void PlayOwner(std::vector<std::string> texts) {
    // The hook owns copies of the texts and its own counter, so calling PlayOwner again starts
    // from the first text. With {"ABC", "DEF"} the request brings ABC, the first acknowledgement
    // DEF and the second the end mark; with no texts the request brings the end mark at once.
    network.onSend = [this, texts,
                      sent = std::size_t{0}](const FakeMailNetwork::SentMail& mail) mutable {
      if (mail.kind != ExchangeKind::FileRequest && mail.kind != ExchangeKind::FileRecv) {
        return;
      }
      if (sent < texts.size()) {
        network.DeliverChunk(kBob, kAlice, Base64Text(texts[sent++]));
      } else {
        network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileData), "");
      }
    };
  }
};

// With the transfer extension and without it, on both sides.
TEST_F(FileDownloadTest, FilesArriveByteIdenticalWhateverTheirSize) {
  bob.engine->StartPolling();
  // The sizes sit on both sides of the chunk border, plus an empty file and one of several chunks
  // with a short last one.
  const std::size_t sizes[] = {
      0, 1, kChunkSize - 1, kChunkSize, kChunkSize + 1, 3 * kChunkSize + 5};
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions);
    alice.SetExtensions(extensions);
    bob.SetExtensions(extensions);
    std::string list;
    // One list names all the sizes of this pass, because a download's end is judged against its
    // listed size.
    for (std::size_t size : sizes) {
      list += Sjis(",ファイル") + std::to_string(size) + ".bin," + std::to_string(size);
    }
    ListFiles(list);
    for (std::size_t size : sizes) {
      SCOPED_TRACE(size);
      const std::string stem = Sjis("ファイル") + std::to_string(size);
      const std::string name = stem + ".bin";
      const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
      WriteFileBytes(bob.Up(name), bytes);
      // The plain name is taken, so the download has to land beside it as .2.bin, and an earlier
      // .partial must survive. The .2.bin of the first pass is removed, or the second pass would
      // find that name taken too.
      WriteFileBytes(alice.Down(name), "an older file of the same name");
      WriteFileBytes(alice.Down(name + ".partial"), "an earlier part");
      RemoveFile(alice.Down(stem + ".2.bin"));
      std::size_t acknowledgements = AliceSent(ExchangeKind::FileRecv).size();

      EXPECT_EQ(Download(name), DownloadOutcome::Complete);

      EXPECT_EQ(ReadFileBytes(alice.Down(stem + ".2.bin")), bytes);
      EXPECT_EQ(ReadFileBytes(alice.Down(name)), "an older file of the same name");
      EXPECT_EQ(alice.rows.TakeRows(),
                (std::vector<EventRow>{NumberedEndRow(name, stem + ".2.bin")}));
      // The saved path can be found by the row's text as well as by peer and requested name; both
      // must lead to the numbered file, not to the older one under the requested name.
      EXPECT_EQ(alice.engine->Downloaded().OfRow(NumberedEndRow(name, stem + ".2.bin")),
                alice.Down(stem + ".2.bin"));
      EXPECT_EQ(alice.engine->Downloaded().OfDownload(kBob, name), alice.Down(stem + ".2.bin"));
      // One acknowledgement per chunk; the extension acknowledges its end mark
      // too, and again whatever the owner sent again when an answer was late.
      const std::size_t sent = AliceSent(ExchangeKind::FileRecv).size() - acknowledgements;
      // Rounds up: 0 bytes make 0 chunks, kChunkSize makes 1, kChunkSize + 1 makes 2 and 3 *
      // kChunkSize + 5 makes 4.
      const std::size_t chunks = (size + kChunkSize - 1) / kChunkSize;
      if (extensions) {
        EXPECT_GE(sent, chunks + 1);
      } else {
        EXPECT_EQ(sent, chunks);
      }
      EXPECT_FALSE(FileExists(WorkFilePath(alice.folder.Text())));
      EXPECT_EQ(ReadFileBytes(alice.Down(name + ".partial")), "an earlier part");
    }
    // Three files for each size: the older one, its .partial and the numbered download. The second
    // pass replaces the numbered ones, so the total is 18 after either pass.
    EXPECT_EQ(DownNames().size(), 3 * std::size(sizes)) << "no decoded file left over";
  }
  std::vector<FakeMailNetwork::SentMail> requests = AliceSent(ExchangeKind::FileRequest);
  // One request per download, six sizes in two passes, so a request is not repeated even with the
  // extension.
  ASSERT_EQ(requests.size(), 2 * std::size(sizes));
  EXPECT_EQ(requests[0].to, kBob);
  for (const auto& ack : AliceSent(ExchangeKind::FileRecv)) {
    EXPECT_EQ(ack.to, kBob);
    EXPECT_EQ(ack.body, "RECV");
  }
}

// The work file once was Down/.tmp: downloading a file of that name destroyed the download.
TEST_F(FileDownloadTest, NoRequestedNameReachesTheFilesOfTheDownloadItself) {
  bob.engine->StartPolling();
  // None of these names is taken in Down when its turn comes, so each download must keep its plain
  // name and end with the plain row.
  for (const char* name : {".tmp", "Down.tmp", "a.partial", "a"}) {
    SCOPED_TRACE(name);
    const std::string bytes = RandomBytes(kChunkSize + 7, name[0]);
    WriteFileBytes(bob.Up(name), bytes);
    EXPECT_EQ(Download(name), DownloadOutcome::Complete);
    EXPECT_EQ(ReadFileBytes(alice.Down(name)), bytes);
    EXPECT_EQ(alice.rows.TakeRows(), (std::vector<EventRow>{EndRow(name)}));
  }
  EXPECT_TRUE(boxes.Texts().empty());
}

// Alice's Down holds an earlier good copy; it stays, and only the whole listed file lands beside
// it.
TEST_F(FileDownloadTest, TheEndIsJudgedAgainstTheListedSize) {
  struct Case {
    const char* listed;  // the file list's entry for f.bin, or none
    std::vector<std::string> chunks;
    DownloadOutcome outcome;
    const char* failureRow;  // the row after the name, when it does not complete
  };
  const char* couldNotSend = "のダウンロードに失敗しました。相手がファイルを送れませんでした。";
  const char* wrongSize =
      "のダウンロードに失敗しました。受け取ったサイズがファイル一覧と違います。";
  // An empty transfer completes only if the list says 0 bytes; listed as 5, or not listed, it
  // means that the peer could not send. Once bytes came, a listed size must match exactly: 3 bytes
  // fail against 10 and against 2, while 3 + 3 match 6. An unlisted file has nothing to compare
  // with and completes.
  const Case cases[] = {
      {",f.bin,5", {}, DownloadOutcome::PeerCouldNotSend, couldNotSend},
      {"", {}, DownloadOutcome::PeerCouldNotSend, couldNotSend},
      {",f.bin,0", {}, DownloadOutcome::Complete, nullptr},
      {",f.bin,10", {"ABC"}, DownloadOutcome::WrongSize, wrongSize},
      {",f.bin,2", {"ABC"}, DownloadOutcome::WrongSize, wrongSize},
      {",f.bin,6", {"ABC", "DEF"}, DownloadOutcome::Complete, nullptr},
      {"", {"ABC"}, DownloadOutcome::Complete, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listed) + " " + std::to_string(c.chunks.size()));
    ListFiles(c.listed);
    PlayOwner(c.chunks);
    // Every case starts from the same Down: the plain name taken, no kept part and f.2.bin free.
    // Leftovers of the case before would shift the numbered name or fake a kept part.
    WriteFileBytes(alice.Down("f.bin"), "the earlier good copy");
    RemoveFile(alice.Down("f.bin.partial"));
    RemoveFile(alice.Down("f.2.bin"));
    std::string arrived;
    for (const std::string& chunk : c.chunks) arrived += chunk;

    EXPECT_EQ(Download("f.bin"), c.outcome);

    EXPECT_EQ(ReadFileBytes(alice.Down("f.bin")), "the earlier good copy");
    if (c.failureRow == nullptr) {
      EXPECT_EQ(ReadFileBytes(alice.Down("f.2.bin")), arrived);
      EXPECT_EQ(alice.rows.TakeRows(), (std::vector<EventRow>{NumberedEndRow("f.bin", "f.2.bin")}));
      continue;
    }
    EXPECT_FALSE(FileExists(alice.Down("f.2.bin")));
    // The failure row comes first, and the row about the kept part follows only when bytes
    // arrived; an empty transfer leaves no .partial.
    std::vector<EventRow> rows{{kBob, "f.bin" + Sjis(c.failureRow)}};
    if (!arrived.empty()) rows.push_back(PartialRow("f.bin"));
    EXPECT_EQ(alice.rows.TakeRows(), rows);
    EXPECT_EQ(FileExists(alice.Down("f.bin.partial")), !arrived.empty());
    if (!arrived.empty()) {
      EXPECT_EQ(ReadFileBytes(alice.Down("f.bin.partial")), arrived);
    }
    EXPECT_EQ(DownNames().size(), arrived.empty() ? 1u : 2u) << "no decoded file left over";
  }
  EXPECT_TRUE(boxes.Texts().empty());
}

// Each case has either an address without a part before the @, without an @ or empty, or a name
// that is empty, climbs to the parent folder or holds a slash. The refusal comes before any fetch
// or send, yet the row is the one a completed download shows, with the peer's address as it was
// set.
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
  // Delivered before the request is sent, so Download must clear it away first; otherwise the file
  // would begin with "stale chunk!".
  network.DeliverChunk(kBob, kAlice, Base64Text("stale chunk!"));
  WriteFileBytes(bob.Up("fresh.txt"), "fresh content");
  bob.engine->StartPolling();
  EXPECT_EQ(Download("fresh.txt"), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("fresh.txt")), "fresh content");
}

// Played owner: the chunks arrive together in one fetch, with a stranger's first.
TEST_F(FileDownloadTest, TheRoundTakesThePeersChunksAndStopsAtTheEndMark) {
  // Everything is delivered while the request is being sent, hence after the mailbox was cleared.
  // Bob's chunk counts despite the capitals in his address and the line break, space and stray
  // character in its base64. The body of mere whitespace is the end mark, so the chunk behind it
  // must not be appended, though it is still taken out of the mailbox.
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.kind != ExchangeKind::FileRequest) return;
    network.DeliverChunk("mallory@quill.test", kAlice, "RVZJTA==");
    network.DeliverChunk("BOB@quill.test", kAlice, "QU\r\nJD !");
    network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileData), " \r\n\t");
    network.DeliverChunk(kBob, kAlice, "QUJD");
  };
  EXPECT_EQ(Download("abc.txt"), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("abc.txt")), "ABC");
  std::vector<FakeMailNetwork::SentMail> acks = AliceSent(ExchangeKind::FileRecv);
  ASSERT_EQ(acks.size(), 1u) << "neither the stranger's chunk nor the end mark is acknowledged";
  // The acknowledgement goes to the address as the chunk's sender spelled it, not to the peer
  // address in its usual spelling.
  EXPECT_EQ(acks[0].to, "BOB@quill.test");
  EXPECT_EQ(network.Waiting(kAlice, Marker(ExchangeKind::FileData)), 0);
}

// Played owner: five chunks offered, the user gives up after the second.
TEST_F(FileDownloadTest, GivingUpHalfWayKeepsTheChunksReceivedApart) {
  const std::string bytes = RandomBytes(5 * kChunkSize, 9);
  auto chunkText = [&](std::size_t i) {
    return BreakIntoLines(Base64Text(bytes.substr(i * kChunkSize, kChunkSize)));
  };
  std::atomic<std::size_t> acknowledged = 0;
  // The request brings chunk 0. The first acknowledgement raises the count to 1 and brings chunk
  // 1; the second raises it to 2, brings nothing and makes the give-up condition true. So exactly
  // two chunks have arrived when the download is abandoned.
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.kind == ExchangeKind::FileRequest) {
      network.DeliverChunk(kBob, kAlice, chunkText(0));
    } else if (mail.kind == ExchangeKind::FileRecv && ++acknowledged < 2) {
      network.DeliverChunk(kBob, kAlice, chunkText(acknowledged));
    }
  };
  WriteFileBytes(alice.Down("five.bin"), "the earlier good copy");
  WriteFileBytes(alice.Down("keep.tmp"), "other download");

  EXPECT_EQ(Download("five.bin", [&] { return acknowledged == 2; }), DownloadOutcome::Abandoned);

  EXPECT_EQ(ReadFileBytes(alice.Down("five.bin")), "the earlier good copy");
  EXPECT_EQ(ReadFileBytes(alice.Down("five.bin.partial")), bytes.substr(0, 2 * kChunkSize));
  EXPECT_EQ(alice.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, Sjis("five.binのダウンロードを中断しました。")},
                                   PartialRow("five.bin")}));
  EXPECT_FALSE(FileExists(WorkFilePath(alice.folder.Text())));
  EXPECT_EQ(ReadFileBytes(alice.Down("keep.tmp")), "other download");
}

// Over a kept IMAP connection a round that brought nothing is followed by a
// wait for news, longer each time up to the flag period, short again once a
// chunk came.
TEST_F(FileDownloadTest, AQuietRoundWaitsForNewsWhereTheTransportTellsOfThem) {
  // Carol gets a transport of her own around the same network, as the fixture's parties do not use
  // one that tells of news. Bob's side is played from `onWait`, which is given the number of waits
  // so far, the current one included.
  NewsTellingTransport telling(network, clock);
  Party carol(telling, clock, "carol@quill.test");
  carol.engine->SetPeerAddress(kBob);
  const std::string bytes = RandomBytes(100, 3);
  telling.onWait = [&](std::size_t waits) {
    if (waits == 6) network.DeliverChunk(kBob, carol.email, Base64Text(bytes));
    if (waits == 8) network.Deliver(kBob, carol.email, Marker(ExchangeKind::FileData), "");
  };
  carol.engine->SetSelectedFileName("q.bin");
  ThreadWait wait;
  EXPECT_EQ(carol.engine->Download(wait), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(carol.Down("q.bin")), bytes);
  // The wait doubles from 10 and stops growing at 100. The chunk delivered during the sixth wait
  // resets it to 10, and the end mark delivered during the eighth ends the download.
  EXPECT_EQ(telling.Waits(), (std::vector<std::uint32_t>{10, 20, 40, 80, 100, 100, 10, 20}));
}

// The list is delivered as a literal, and 786433 has to equal kChunkSize + 1, or the size check
// and the expected progress both fail. A change of the chunk size must change it too.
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

// Nobody answers the request and no give-up condition is passed, so only Stop can end the blocking
// Download. The stopper thread waits until the request has gone out, so that the engine is stopped
// in the middle of a download and not before it.
TEST_F(FileDownloadTest, StoppingTheEngineEndsTheDownload) {
  std::atomic<bool> requested = false;
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.kind == ExchangeKind::FileRequest) requested = true;
  };
  std::thread stopper([&] {
    network.WaitUntil([&] { return requested.load(); });
    alice.engine->Stop();
  });
  EXPECT_EQ(Download("never.txt"), DownloadOutcome::Abandoned);
  stopper.join();
  EXPECT_FALSE(FileExists(alice.Down("never.txt")));
  EXPECT_FALSE(FileExists(alice.Down("never.txt.partial"))) << "nothing arrived";
  EXPECT_EQ(alice.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, Sjis("never.txtのダウンロードを中断しました。")}}));
}

// With the transfer extension and without it.
TEST_F(FileDownloadTest, ARequestTheServerNeverTookEndsAsNotSentAndLeavesDownAlone) {
  // The failed attempts add up over both passes, so the user gives up two failures after this pass
  // began. A fixed limit of 2 would already be met when the second pass starts.
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions ? "extension" : "plain");
    alice.SetExtensions(extensions);
    WriteFileBytes(alice.Down("a.bin"), "the earlier good copy");
    network.down = true;
    const int before = network.FailedAttempts();
    EXPECT_EQ(Download("a.bin", [&] { return network.FailedAttempts() >= before + 2; }),
              DownloadOutcome::NotSent);
    network.down = false;
    EXPECT_TRUE(AliceSent(ExchangeKind::FileRequest).empty());
    EXPECT_EQ(ReadFileBytes(alice.Down("a.bin")), "the earlier good copy");
    EXPECT_EQ(alice.rows.TakeRows(),
              (std::vector<EventRow>{{kBob, Sjis("a.binのダウンロードを中断しました。")}}));
  }
}

// A folder under the work file's name keeps it from being opened as a file. The user gets one
// message box and a failure row that names no reason and no kept part.
TEST_F(FileDownloadTest, AWorkFileThatCannotBeCreatedFailsTheDownload) {
  std::filesystem::create_directory(SjisToUtf8(WorkFilePath(alice.folder.Text())));
  EXPECT_EQ(Download("a.txt"), DownloadOutcome::Failed);
  std::vector<std::string> texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Couldn't open file: ", 0), 0u) << texts[0];
  EXPECT_FALSE(FileExists(alice.Down("a.txt")));
  EXPECT_EQ(alice.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, Sjis("a.txtのダウンロードに失敗しました。")}}));
}

// Every name in Down is taken, one by a folder: the whole file stays apart and the rows say where.
TEST_F(FileDownloadTest, ACompleteFileThatCannotTakeItsPlaceIsKeptApart) {
  // The folder blocks the plain name and the loop blocks every number up to and including
  // kDownloadNames, so no name is left to try. No list was delivered, so the size cannot be what
  // fails here.
  std::filesystem::create_directory(SjisToUtf8(alice.Down("a.txt")));
  for (int number = 2; number <= kDownloadNames; ++number) {
    WriteFileBytes(NumberedDownloadPath(alice.folder.Text(), "a.txt", number), "earlier");
  }
  PlayOwner({"content"});
  EXPECT_EQ(Download("a.txt"), DownloadOutcome::Failed);
  EXPECT_EQ(ReadFileBytes(alice.Down("a.txt.partial")), "content");
  EXPECT_EQ(alice.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, Sjis("a.txtのダウンロードに失敗しました。")},
                                   PartialRow("a.txt")}));
}
