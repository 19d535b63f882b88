/*
 * Drives an engine that serves files over a fake mail network and checks the mails it sends, the
 * rows and boxes its owner sees, and what is left in the folder. A test puts files into Bob's Up
 * folder, delivers a FileRequest mail and lets a poll round serve it, answering chunks with
 * FileRecv mails. A serve blocks after each chunk, so a test that calls PollRound on its own
 * thread needs the onSend hook, a limit or a stop to get it back. What goes out is base64 chunk
 * mails and then the end mark, a FileData mail with an empty body.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "CodePage.h"
#include "EngineFolders.h"
#include "EngineParties.h"
#include "FailingReads.h"
#include "File.h"
#include "NewsTellingTransport.h"
#include "ThreadWait.h"
#include "TransferHeaders.h"

namespace {

// The engine that a read of any file stops, as a user who quits while a large
// file is read through would.
std::atomic<Engine*> stoppedByRead = nullptr;

// Takes the place of the file read call through SetFileReadCall. The stop comes before the read,
// and the read still returns its bytes as usual, so the serve can only learn of it from the
// engine's flag, not from an error. With no engine set it is a plain read.
ssize_t ReadThenStop(int fd, void* buffer, std::size_t count) {
  if (Engine* engine = stoppedByRead.load()) engine->Stop();
  return ::read(fd, buffer, count);
}

// A tmpfs of `size` over `folder`, seen by this process alone: it lives in a
// mount namespace of its own, so that nothing is left mounted, whatever happens.
class PrivateTmpfs {
 public:
  // The order matters: first a mount namespace of its own, then all mounts in it made private so
  // that the new one does not spread back, then the tmpfs. A step that fails skips the rest and
  // leaves its errno for the test to print. The namespace belongs to the calling thread and to
  // threads it starts later, so polling must start after this.
  PrivateTmpfs(const std::filesystem::path& folder, const char* size) : folder_(folder) {
    mounted_ =
        unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  // MNT_DETACH takes the mount out of the tree even while a file in it is still open, where a
  // plain unmount would fail as busy.
  ~PrivateTmpfs() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace

// Bob owns the files; the test plays Alice's side of the download.
class FileServingTest : public EngineTest {
 protected:
  // Holds chunks and end marks alike, over all serves of the test: a whole serve of n chunks adds
  // n + 1 mails. Tests that serve more than once count from the size before.
  std::vector<FakeMailNetwork::SentMail> DataMails() const {
    return network.SentWith(ExchangeKind::FileData);
  }
  void Request(const std::string& name, const std::string& from = kAlice) {
    network.Deliver(from, kBob, Marker(ExchangeKind::FileRequest), name);
  }
  // The mail does not say which chunk it is for, so one that comes at the wrong time looks just
  // like the right one.
  void Acknowledge(const std::string& from = kAlice) {
    network.Deliver(from, kBob, Marker(ExchangeKind::FileRecv), "RECV");
  }
  // Acknowledges every chunk as soon as Bob has sent it.
  void AcknowledgeEveryChunk() {
    network.onSend = [this](const FakeMailNetwork::SentMail& mail) {
      // Only chunks are answered; the end mark is not waited on, and a reply to it would stay
      // behind in Bob's mailbox.
      if (IsChunkMail(mail)) Acknowledge();
    };
  }
  // The chunk texts can be joined before decoding because a full chunk of 786,432 bytes divides by
  // 3 and so has no padding; only the last chunk may end in "=". The end mark's empty body adds
  // nothing.
  std::string ServedBytes() const {
    std::string text;
    for (const auto& mail : DataMails()) text += NormaliseChunkBody(mail.body);
    return DecodeBase64Text(text);
  }
  // The names in Up's top level: the offered files, and nothing the serve wrote.
  std::set<std::string> UpNames() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(bob.folder.Path() / "Up")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(FileServingTest, ChunksGoOutOneByOneInMimeLinesThenTheEndMark) {
  // Ten full chunks and one of a single byte, then the end mark, make the 12 mails expected below.
  // A full chunk is 786,432 / 3 * 4 = 1,048,576 characters of base64, the single byte 4.
  const std::string bytes = RandomBytes(10 * kChunkSize + 1, 11);  // 7,864,321 bytes
  WriteFileBytes(bob.Up("big.bin"), bytes);
  // The file is read in place: nothing is written beside it while it is served.
  std::set<std::string> upWhileServed;
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (!IsChunkMail(mail)) return;
    // The folder is looked at while the serve is still under way, since a helper file removed at
    // the end would not show in the last check. If no chunk came, the set stays empty and the
    // comparison fails.
    if (DataMails().size() == 1) upWhileServed = UpNames();
    Acknowledge();
  };
  Request("big.bin");

  bob.engine->PollRound();

  EXPECT_EQ(upWhileServed, (std::set<std::string>{"big.bin"}));
  EXPECT_EQ(bob.rows.TakeRows(),
            (std::vector<EventRow>{{kAlice, Sjis("big.binのダウンロード要求がありました。")}}));
  std::vector<FakeMailNetwork::SentMail> mails = DataMails();
  ASSERT_EQ(mails.size(), 12u);
  for (std::size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mails[i].to, kAlice);
    if (i == 11) {
      EXPECT_EQ(mails[i].kind, ExchangeKind::FileData);
      EXPECT_FALSE(IsChunkMail(mails[i]));
      EXPECT_EQ(mails[i].body, "");
      continue;
    }
    EXPECT_TRUE(IsChunkMail(mails[i]));
    std::string text = NormaliseChunkBody(mails[i].body);
    EXPECT_EQ(text.size(), i < 10 ? 1048576u : 4u);
    // Breaking the bare text again must give the very body that was sent, which pins down the line
    // length and the line ends.
    EXPECT_EQ(mails[i].body, BreakIntoLines(text));
  }
  EXPECT_EQ(ServedBytes(), bytes);
  EXPECT_EQ(UpNames(), (std::set<std::string>{"big.bin"}));
}

// Only the requester acknowledges; a FileRecv from anyone else is taken and dropped.
TEST_F(FileServingTest, OnlyTheRequestersAcknowledgementReleasesTheNextChunk) {
  // One byte over a chunk is the smallest file that needs two chunks, so the mails to expect are
  // one, two and, with the end mark, three.
  WriteFileBytes(bob.Up("two.bin"), RandomBytes(kChunkSize + 1, 5));
  Request("two.bin");
  bob.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] { return DataMails().size() == 1; }));

  Acknowledge("mallory@quill.test");
  // True once Bob has taken one FileRecv mail and has looked for another after that: fetches that
  // took 0, 1, 0 make it true at the third. Without the later look, the count below could be
  // checked before the engine had acted on the stranger's mail.
  auto strangerTakenThenLookedAgain = [&] {
    bool taken = false;
    for (const auto& fetch : network.Fetches()) {
      if (fetch.account != kBob || fetch.marker != Marker(ExchangeKind::FileRecv)) continue;
      if (taken) return true;
      taken = fetch.taken == 1;
    }
    return false;
  };
  ASSERT_TRUE(network.WaitUntil(strangerTakenThenLookedAgain));
  EXPECT_EQ(DataMails().size(), 1u);

  // The address in capitals must count as Alice's, so the requester is compared without regard to
  // case.
  Acknowledge("ALICE@QUILL.TEST");
  ASSERT_TRUE(network.WaitUntil([&] { return DataMails().size() == 2; }));
  // The last chunk is waited for like the others: the end mark goes out only after its
  // acknowledgement.
  Acknowledge();
  ASSERT_TRUE(network.WaitUntil([&] { return DataMails().size() == 3; }));
  EXPECT_EQ(DataMails().back().body, "");
}

// Where the transport tells of news, the owner waits for each acknowledgement
// through it, with the transfer extension and without: no pause of its own.
TEST_F(FileServingTest, TheWaitsForAcknowledgementsRideOnATransportThatTellsOfNews) {
  for (bool extension : {false, true}) {
    SCOPED_TRACE(extension);
    // These hide the fixture's network and clock, so each pass starts with empty mailboxes and no
    // sleeps noted.
    FakeMailNetwork network;
    FakeClock clock;
    NewsTellingTransport telling(network, clock);
    // Only the owner sends through the telling transport; the asker uses the network directly, so
    // the waits noted are the owner's alone.
    Party carol(telling, clock, "carol@quill.test");
    Party asker(network, clock, kAlice);
    carol.engine->SetKnownPeers({kAlice});
    asker.engine->SetPeerAddress(carol.email);
    carol.SetExtensions(extension);
    asker.SetExtensions(extension);
    const std::string bytes = RandomBytes(2 * kChunkSize + 3, 4);
    WriteFileBytes(carol.Up("three.bin"), bytes);
    asker.engine->SetSelectedFileName("three.bin");
    // Download blocks until the file has come, so it runs on a thread of its own while this one
    // serves.
    auto download = std::async(std::launch::async, [&] {
      ThreadWait wait;
      return asker.engine->Download(wait);
    });
    // A poll round that ran before the request arrived would find nothing and return, and the
    // download would then wait with nobody to serve it.
    ASSERT_TRUE(network.WaitUntil(
        [&] { return network.Waiting(carol.email, Marker(ExchangeKind::FileRequest)) == 1; }));
    carol.engine->PollRound();
    ASSERT_EQ(download.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(download.get(), DownloadOutcome::Complete);
    EXPECT_EQ(ReadFileBytes(asker.Down("three.bin")), bytes);
    const std::vector<std::uint32_t> waits = telling.Waits();
    EXPECT_FALSE(waits.empty());
    // No single wait may be longer than kFlagPeriod, and an empty list of sleeps shows that the
    // owner did not pause on the clock instead.
    EXPECT_TRUE(
        std::ranges::all_of(waits, [](std::uint32_t wait) { return wait <= Engine::kFlagPeriod; }));
    EXPECT_TRUE(clock.Sleeps().empty());
  }
}

// A requester that gave up must not hold the poll thread for ever.
TEST_F(FileServingTest, AServeWithoutAcknowledgementIsAbandonedAfterTheLimit) {
  bob.engine->SetAcknowledgementLimit(5000);
  WriteFileBytes(bob.Up("two.bin"), RandomBytes(kChunkSize + 1, 5));
  Request("two.bin");
  std::uint32_t start = clock.TickCount();

  bob.engine->PollRound();

  // The time is the fake clock's. The limit may be overrun by the last pause, but by less than
  // 200; the unsigned difference stays right even if the tick count wraps.
  EXPECT_GE(clock.TickCount() - start, 5000u);
  EXPECT_LT(clock.TickCount() - start, 5200u);
  ASSERT_EQ(DataMails().size(), 1u) << "no further chunk and no end mark";
  EXPECT_TRUE(IsChunkMail(DataMails()[0]));
  EXPECT_EQ(UpNames(), (std::set<std::string>{"two.bin"}));
}

TEST_F(FileServingTest, StoppingDuringAServeEndsItWithoutTheEndMark) {
  WriteFileBytes(bob.Up("two.bin"), RandomBytes(kChunkSize + 1, 5));
  WriteFileBytes(bob.Up("other.txt"), "keep");
  Request("two.bin");
  std::thread poll([&] { bob.engine->PollRound(); });
  // Waiting for the first chunk puts the stop inside the serve, while Bob waits for an
  // acknowledgement that never comes. The join returns only if the stop ends that wait.
  ASSERT_TRUE(network.WaitUntil([&] { return DataMails().size() == 1; }));
  bob.engine->Stop();
  poll.join();
  EXPECT_EQ(DataMails().size(), 1u);
  EXPECT_EQ(UpNames(), (std::set<std::string>{"two.bin", "other.txt"}));
  EXPECT_EQ(ReadFileBytes(bob.Up("other.txt")), "keep");
}

// The file list names files of sub-folders; serving finds them the same way.
TEST_F(FileServingTest, ANameOutsideTheTopLevelIsServedFromTheFirstSubFolderListed) {
  AcknowledgeEveryChunk();
  WriteFileBytes(bob.Up(Sjis("資料/深い/図.png")), "deep file");
  Request(Sjis("図.png"));
  bob.engine->PollRound();
  EXPECT_EQ(ServedBytes(), "deep file");

  network.onSend = nullptr;
  AcknowledgeEveryChunk();
  WriteFileBytes(bob.Up("same.txt"), "top");
  // The same name exists in both places with different contents, so the body tells which was
  // taken: the top level goes before a sub-folder.
  WriteFileBytes(bob.Up("a/same.txt"), "in a");
  std::size_t before = DataMails().size();
  Request("same.txt");
  bob.engine->PollRound();
  std::vector<FakeMailNetwork::SentMail> mails = DataMails();
  ASSERT_EQ(mails.size(), before + 2);
  EXPECT_EQ(DecodeBase64Text(NormaliseChunkBody(mails[before].body)), "top");
}

// These requests leave no trace at all, unlike one for a missing file, which gets the end mark and
// a box. "a/b" and "../secret.txt" do lead to files, so it is the path in the name that is
// refused. "b" would be found in the sub-folder "a", so there it is the sender.
TEST_F(FileServingTest, HostileNamesAndUnknownRequestersGetNoAnswer) {
  WriteFileBytes(bob.folder.Text() + "/secret.txt", "secret");
  WriteFileBytes(bob.Up("a/b"), "nested");
  struct Case {
    std::string name;
    std::string from;
  };
  const Case cases[] = {{"..", kAlice},
                        {".", kAlice},
                        {"a/b", kAlice},
                        {"a\\b", kAlice},
                        {"c:x", kAlice},
                        {"", kAlice},
                        {"  ", kAlice},
                        {"../secret.txt", kAlice},
                        {"b", "mallory@quill.test"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request(c.name, c.from);
    bob.engine->PollRound();
    EXPECT_TRUE(bob.rows.TakeRows().empty());
    // Sent() covers the whole test, so an answer to an earlier case would show here too.
    EXPECT_TRUE(network.Sent().empty());
    EXPECT_TRUE(boxes.Texts().empty());
  }
  EXPECT_EQ(ReadFileBytes(bob.folder.Text() + "/secret.txt"), "secret");
  EXPECT_EQ(ReadFileBytes(bob.Up("a/b")), "nested");
}

TEST_F(FileServingTest, AMissingFileIsAnsweredWithTheEndMarkAlone) {
  Request("missing.txt");
  bob.engine->PollRound();
  std::vector<std::string> texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 1u);
  // The start of the text and the file name are checked apart, which leaves the folder and the
  // reason in between open.
  EXPECT_EQ(texts[0].rfind("Couldn't open file: ", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find("missing.txt"), std::string::npos);
  ASSERT_EQ(DataMails().size(), 1u);
  EXPECT_EQ(DataMails()[0].kind, ExchangeKind::FileData);
  EXPECT_FALSE(IsChunkMail(DataMails()[0]));
  EXPECT_EQ(DataMails()[0].body, "");
}

TEST_F(FileServingTest, ARequestDestroysOfferedChunkFileNamesButNothingElse) {
  // Only "5.tmp" has a number, the ending ".tmp" and a place in the top level. Each of the others
  // misses one of these: "5.TXT" the ending, "memo.tmp" the number, "sub/6.tmp" the place.
  for (const char* name : {"5.tmp", "5.TXT", "memo.tmp", "sub/6.tmp", "empty.txt"}) {
    WriteFileBytes(bob.Up(name), name == std::string("empty.txt") ? "" : "offered");
  }
  Request("empty.txt");
  bob.engine->PollRound();
  EXPECT_FALSE(FileExists(bob.Up("5.tmp")));
  for (const char* name : {"5.TXT", "memo.tmp", "sub/6.tmp"}) {
    EXPECT_EQ(ReadFileBytes(bob.Up(name)), "offered") << name;
  }
  ASSERT_EQ(DataMails().size(), 1u) << "a file of 0 bytes is the end mark alone";
  EXPECT_EQ(DataMails()[0].body, "");
}

// Neither is a file it can read whole; the requester gets the end mark alone,
// which it does not take for an empty file unless the list said so.
TEST_F(FileServingTest, AFolderOrAPipeIsNotServedAndTheOwnerSeesWhy) {
  std::filesystem::create_directories(bob.folder.Path() / "Up" / "sub");
  WriteFileBytes(bob.Up("sub/inside.txt"), "inside");
  // Nobody writes to this pipe, so opening it for a plain blocking read would hang the poll round;
  // that the round returns is part of the check.
  ASSERT_EQ(mkfifo((bob.folder.Path() / "Up" / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"sub", "Is a directory"}, Case{"pipe", "not a regular file"}}) {
    SCOPED_TRACE(c.name);
    std::size_t before = DataMails().size();
    Request(c.name);
    bob.engine->PollRound();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Couldn't open file: " + bob.Up(c.name) +
                                                       ": " + c.reason}));
    boxes.Clear();
    ASSERT_EQ(DataMails().size(), before + 1);
    EXPECT_EQ(DataMails().back().kind, ExchangeKind::FileData);
    EXPECT_FALSE(IsChunkMail(DataMails().back()));
    EXPECT_EQ(DataMails().back().body, "");
  }
}

// The file is read through before the first chunk goes out, so nothing is sent.
TEST_F(FileServingTest, AReadErrorPartWaySendsNeitherChunksNorTheEndMark) {
  AcknowledgeEveryChunk();
  WriteFileBytes(bob.Up("bad.bin"), RandomBytes(3 * kChunkSize, 3));
  // The failure lies 1,179,648 bytes in, within the second chunk. A serve that sent chunks as it
  // read them would already have sent the first one.
  FailingReads failing(SjisToUtf8(bob.Up("bad.bin")), kChunkSize + kChunkSize / 2);
  Request("bad.bin");

  bob.engine->PollRound();

  EXPECT_TRUE(DataMails().empty());
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Couldn't open file: " + bob.Up("bad.bin") +
                                                     ": Input/output error"}));
  EXPECT_EQ(UpNames(), (std::set<std::string>{"bad.bin"}));
}

// Bob was cut off while he waited for an acknowledgement, which came afterwards.
TEST_F(FileServingTest, AnAcknowledgementLeftFromAnEarlierTransferReleasesNoChunk) {
  WriteFileBytes(bob.Up("two.bin"), RandomBytes(kChunkSize + 1, 5));
  // Delivered before the request, so it already lies in Bob's mailbox when the serve begins.
  Acknowledge();
  Request("two.bin");
  std::thread poll([&] { bob.engine->PollRound(); });
  ASSERT_TRUE(network.WaitUntil([&] { return DataMails().size() == 1; }));
  // True when the newest fetch looked for a FileRecv mail and found none, so the old one is gone
  // and did not count. back() needs at least one fetch, which the first chunk, sent in answer to a
  // fetched request, makes sure of.
  auto lookedForTheAcknowledgement = [&] {
    std::vector<FakeMailNetwork::Fetch> fetches = network.Fetches();
    return fetches.back().account == kBob &&
           fetches.back().marker == Marker(ExchangeKind::FileRecv) && fetches.back().taken == 0;
  };
  ASSERT_TRUE(network.WaitUntil(lookedForTheAcknowledgement));
  EXPECT_EQ(DataMails().size(), 1u) << "the second chunk waits for its own acknowledgement";
  Acknowledge();
  ASSERT_TRUE(network.WaitUntil([&] { return DataMails().size() == 2; }));
  // Sent only after the second chunk is out, so that the two acknowledgements never wait together.
  // This one lets the end mark go and the poll thread finish.
  Acknowledge();
  poll.join();
  EXPECT_EQ(ServedBytes(), ReadFileBytes(bob.Up("two.bin")));
}

// A read of the file reaches the stop flag: nothing goes out for a file read part-way.
TEST_F(FileServingTest, AStopWhileTheFileIsReadThroughSendsNothing) {
  AcknowledgeEveryChunk();
  WriteFileBytes(bob.Up("big.bin"), RandomBytes(3 * kChunkSize, 9));
  struct Case {
    const char* what;
    MailHeaders offer;
  };
  const Case cases[] = {{"plain", {}}, {"extension", OfferHeaders({"s", 8, 0, 0, ""})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before has stopped its engine, so each case gets a new one. Settings and known
    // peers must be carried over: a request from an unknown peer gets no answer, and the check for
    // no mails would then pass without a file being read.
    MailSettings settings = bob.engine->Settings();
    bob.engine = std::make_unique<Engine>(bob.folder.Text(), network, bob.rows, clock);
    bob.engine->SetSettings(settings);
    bob.engine->SetKnownPeers({kAlice});
    network.Deliver(kAlice, kBob, Marker(ExchangeKind::FileRequest), "big.bin", c.offer);
    stoppedByRead = bob.engine.get();
    SetFileReadCall(ReadThenStop);

    bob.engine->PollRound();

    // Both are undone before the check, so that no later read stops an engine.
    SetFileReadCall(nullptr);
    stoppedByRead = nullptr;
    EXPECT_TRUE(DataMails().empty());
  }
}

// After chunks, the plain end mark would say that they were the file. A time
// of change that moved stops the sending before the next chunk; a change that
// kept it is found at the end.
TEST_F(FileServingTest, AFileThatChangesWhileServedGetsNoEndMarkAndTheOwnerSeesWhy) {
  using namespace std::chrono_literals;
  const std::string bytes = RandomBytes(2 * kChunkSize + 3, 10);
  std::string changed = bytes;
  // One bit flips in the first byte of the second chunk. The size and the first chunk stay as they
  // were, so neither gives the change away.
  changed[kChunkSize] = static_cast<char>(changed[kChunkSize] ^ 1);
  struct Case {
    const char* name;
    std::filesystem::file_time_type::duration moved;
    std::size_t chunks;
  };
  for (const Case& c : {Case{"kept.bin", 0s, 3}, Case{"moved.bin", 1s, 1}}) {
    SCOPED_TRACE(c.name);
    const std::size_t before = DataMails().size();
    WriteFileBytes(bob.Up(c.name), bytes);
    const auto hashedAt = std::filesystem::last_write_time(bob.Up(c.name));
    network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
      if (!IsChunkMail(mail)) return;
      // Changes the file once, at the first chunk and before its acknowledgement, so the change is
      // in place when the serve goes on.
      if (DataMails().size() == before + 1) {
        WriteFileBytes(bob.Up(c.name), changed);
        // Writing the file moves its time of change, so the time is set by hand: back to the old
        // one for "kept.bin", exactly a second later for "moved.bin", whatever the file system's
        // resolution.
        std::filesystem::last_write_time(bob.Up(c.name), hashedAt + c.moved);
      }
      Acknowledge();
    };
    Request(c.name);

    bob.engine->PollRound();

    std::vector<FakeMailNetwork::SentMail> mails = DataMails();
    ASSERT_EQ(mails.size() - before, c.chunks) << "chunks, no end mark";
    for (std::size_t i = before; i < mails.size(); ++i) EXPECT_TRUE(IsChunkMail(mails[i]));
    const std::string name = c.name;
    EXPECT_EQ(bob.rows.TakeRows(),
              (std::vector<EventRow>{
                  {kAlice, name + Sjis("のダウンロード要求がありました。")},
                  {kAlice, name + Sjis("の送信中にファイルが変わったか読めなくなりました。相手は"
                                       "受け取れません。")}}));
  }
}

// No copy of the file is made, so a file that leaves no room on its disk is served whole.
TEST_F(FileServingTest, AFileThatLeavesNoRoomOnItsDiskIsServedWhole) {
  PrivateTmpfs up(bob.folder.Path() / "Up", "2m");
  ASSERT_TRUE(up.Mounted()) << "no tmpfs of our own: " << std::strerror(errno);
  // That is 1,972,864 bytes, which leaves 124,288 free: too little for even one more chunk, let
  // alone a copy.
  const std::string bytes = RandomBytes(2 * kChunkSize + 400000, 14);  // of 2,097,152 bytes
  WriteFileBytes(bob.Up("full.bin"), bytes);
  // Makes sure that the file fitted whole before it is served. Comparing inside ASSERT_TRUE keeps
  // megabytes of bytes out of a failure's message.
  ASSERT_TRUE(ReadFileBytes(bob.Up("full.bin")) == bytes);
  bob.engine->StartPolling();
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions);
    alice.SetExtensions(extensions);
    alice.engine->SetSelectedFileName("full.bin");
    const std::uint32_t start = clock.TickCount();
    // Gives up after ten minutes on the fake clock, not in real time.
    ThreadWait wait([&] { return clock.TickCount() - start > 10 * 60 * 1000; });
    EXPECT_EQ(alice.engine->Download(wait), DownloadOutcome::Complete);
    EXPECT_TRUE(ReadFileBytes(alice.Down("full.bin")) == bytes);
  }
  // The poll thread must be done with the folder before the tmpfs is detached at the end of the
  // test.
  bob.engine->Stop();
  EXPECT_TRUE(bob.engine->WaitForPollThread());
}
