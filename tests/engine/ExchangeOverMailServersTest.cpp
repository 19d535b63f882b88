#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "CodePage.h"
#include "EngineFolders.h"
#include "MailServerParties.h"
#include "ThreadWait.h"

namespace {

// Every path under the folder with its size, to show that nothing else was touched.
std::map<std::string, std::uintmax_t> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::uintmax_t> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    entries[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  }
  return entries;
}

bool HasRow(EventRowQueue& queue, std::vector<EventRow>& seen, const EventRow& row) {
  for (EventRow& taken : queue.TakeRows()) seen.push_back(std::move(taken));
  return std::find(seen.begin(), seen.end(), row) != seen.end();
}

// A wait that gives up after `limit`, so that a lost mail fails the test instead of hanging it.
ThreadWait Bounded(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  return ThreadWait([deadline] { return std::chrono::steady_clock::now() > deadline; });
}

}  // namespace

class ExchangeOverMailServersTest : public MailServerTest {
 protected:
  DownloadOutcome Download(const std::string& name, std::function<bool()> giveUp = {}) {
    alice.engine->SetSelectedFileName(name);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ThreadWait wait(
        [&] { return (giveUp && giveUp()) || std::chrono::steady_clock::now() > deadline; });
    return alice.engine->Download(wait);
  }
  void SendRaw(ExchangeKind kind, const std::string& body) {
    const std::stop_token never;  // a token nobody stops
    transport.SendMail(aliceAccount, {kind, {}, kBob, {}, body}, never);
  }
  // Bob has taken every Request and FileRequest and finished the round that took them:
  // a chat line sent afterwards is shown in a later round.
  void WaitUntilBobHasHandledEverything() {
    ASSERT_TRUE(WaitFor([&] {
      return Waiting(bobAccount, ExchangeKind::Request) == 0 &&
             Waiting(bobAccount, ExchangeKind::FileRequest) == 0;
    }));
    SendRaw(ExchangeKind::Chat, "marker");
    std::vector<EventRow> seen;
    ASSERT_TRUE(WaitFor([&] { return HasRow(bob.rows, seen, {kAlice, "marker"}); }));
    ASSERT_EQ(seen, (std::vector<EventRow>{{kAlice, "marker"}})) << "no other row at Bob's";
  }
};

TEST_F(ExchangeOverMailServersTest, ChatTravelsBothWaysWithJapaneseAndInnerLineBreaks) {
  alice.engine->StartPolling();
  bob.engine->StartPolling();
  const std::string fromAlice = Sjis("こんにちは、ボブさん。\r\n二行目は「全角」です①");
  const std::string fromBob = Sjis("はい、届きました。\r\n.点で始まる行\r\n～");
  alice.engine->SendChatLine(fromAlice + "\r\n");
  bob.engine->SendChatLine(fromBob);
  std::vector<EventRow> atAlice;
  std::vector<EventRow> atBob;
  EXPECT_TRUE(WaitFor([&] { return HasRow(bob.rows, atBob, {kAlice, fromAlice}); }));
  EXPECT_TRUE(WaitFor([&] { return HasRow(alice.rows, atAlice, {kBob, fromBob}); }));
  EXPECT_EQ(atAlice.front(), (EventRow{kAlice, fromAlice})) << "the own line is shown at once";
}

TEST_F(ExchangeOverMailServersTest, FileListShowsJapaneseNamesSubFolderFilesAndSizes) {
  WriteFileBytes(bob.Up(Sjis("報告書.txt")), std::string(123, 'r'));
  WriteFileBytes(bob.Up(Sjis("写真/夏/海.jpg")), std::string(4567, 'j'));
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  ThreadWait wait = Bounded(std::chrono::seconds(30));
  ASSERT_EQ(alice.engine->RequestFileList(wait), FileListOutcome::Received);
  EXPECT_EQ(alice.engine->FileList(),
            (StringArray{Sjis("報告書.txt"), "123", Sjis("海.jpg"), "4567"}));
}

// Enough files that their dates take several header lines, through the real servers.
TEST_F(ExchangeOverMailServersTest, TheFilesDatesComeInSeveralLinesBesideThePlainList) {
  FileDates written;
  for (int i = 0; i < 200; ++i) {
    const std::string path = bob.Up("f" + std::to_string(1000 + i));
    WriteFileBytes(path, "x");
    const std::time_t when = 1798221840 - 3600 * i;
    const timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    written.push_back(when);
  }
  ASSERT_GT(FileDatesHeaders(written).size(), 2u);
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  ThreadWait wait = Bounded(std::chrono::seconds(30));
  ASSERT_EQ(alice.engine->RequestFileList(wait), FileListOutcome::Received);
  ASSERT_EQ(alice.engine->FileList().size(), 400u);
  // The owner lists its folder in its own order; each date goes with its name.
  const StringArray list = alice.engine->FileList();
  const FileDates dates = alice.engine->FileListDates();
  ASSERT_EQ(dates.size(), 200u);
  for (std::size_t i = 0; i < dates.size(); ++i) {
    EXPECT_EQ(dates[i], written.at(std::stoul(list[2 * i].substr(1)) - 1000)) << list[2 * i];
  }
}

// Also: a request destroys an offered file named like a chunk file, and nothing else.
// With the transfer extension (a window of chunks) and with the plain exchange.
TEST_F(ExchangeOverMailServersTest, DownloadsArriveByteIdentical) {
  for (const char* name : {"5.tmp", "5.TXT", "memo.tmp"}) WriteFileBytes(bob.Up(name), name);
  struct Case {
    std::string name;
    std::size_t size;
  };
  const Case cases[] = {{"zero.bin", 0},
                        {"one.bin", 1},
                        {"short.bin", kChunkSize - 1},
                        {"exact.bin", kChunkSize},
                        {"over.bin", kChunkSize + 1},
                        {Sjis("乱数の資料.bin"), 3 * kChunkSize + 12345}};
  for (const Case& c : cases) {
    WriteFileBytes(bob.Up(c.name), RandomBytes(c.size, static_cast<unsigned>(c.size) + 1));
  }
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  // The list tells the sizes, which alone tell an empty file from one the owner could not send.
  ThreadWait listWait = Bounded(std::chrono::seconds(30));
  ASSERT_EQ(alice.engine->RequestFileList(listWait), FileListOutcome::Received);
  alice.rows.TakeRows();
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions);
    alice.SetExtensions(extensions);
    bob.SetExtensions(extensions);
    bool placed = false;
    for (const Case& c : cases) {
      SCOPED_TRACE(SjisToUtf8(c.name));
      const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size) + 1);
      // The round before left the file: this one would take a numbered name beside it.
      RemoveFile(alice.Down(c.name));
      EXPECT_EQ(Download(c.name,
                         [&] {
                           placed = placed || FileExists(PlacedWorkFilePath(alice.folder.Text()));
                           return false;
                         }),
                DownloadOutcome::Complete);
      EXPECT_EQ(ReadFileBytes(alice.Down(c.name)) == bytes, true);
      EXPECT_EQ(alice.rows.TakeRows(),
                (std::vector<EventRow>{{kBob, c.name + Sjis("のダウンロード終了")}}));
    }
    EXPECT_EQ(placed, extensions) << "chunks placed by their offsets only with the extension";
  }
  EXPECT_FALSE(FileExists(bob.Up("5.tmp")));
  EXPECT_EQ(ReadFileBytes(bob.Up("5.TXT")), "5.TXT");
  EXPECT_EQ(ReadFileBytes(bob.Up("memo.tmp")), "memo.tmp");
  EXPECT_FALSE(FileExists(WorkFilePath(alice.folder.Text())));
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ExchangeOverMailServersTest, UnknownSendersAndHostileNamesGetNoAnswer) {
  WriteFileBytes(bob.Up("a/b"), "nested");
  WriteFileBytes(bob.Up("offered.txt"), "offered");
  WriteFileBytes(bob.folder.Text() + "/outside.txt", "outside");
  const auto before = Snapshot(bob.folder.Path());
  bob.engine->SetKnownPeers({"carol@quill.test"});
  bob.engine->StartPolling();

  SendRaw(ExchangeKind::Request, "hello");
  SendRaw(ExchangeKind::FileRequest, "offered.txt");
  WaitUntilBobHasHandledEverything();
  bob.engine->SetKnownPeers({kAlice});
  for (const char* name : {"..", ".", "a/b", "a\\b", "c:x", "", "../outside.txt"}) {
    SendRaw(ExchangeKind::FileRequest, name);
  }
  WaitUntilBobHasHandledEverything();

  EXPECT_EQ(Waiting(aliceAccount, ExchangeKind::FileInfo), 0);
  EXPECT_EQ(Waiting(aliceAccount, ExchangeKind::FileData), 0);
  EXPECT_EQ(Snapshot(bob.folder.Path()), before);
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ExchangeOverMailServersTest, CancellingHalfWayAndStoppingTheOwnerEndInTimeAndLoseNothing) {
  // Enough chunks that a window of them is still on its way when Alice gives up.
  constexpr int kChunks = 24;
  const std::string bytes = RandomBytes(kChunks * kChunkSize, 77);
  WriteFileBytes(bob.Up("five.bin"), bytes);
  WriteFileBytes(alice.Down("earlier.bin"), "an earlier download");
  bob.engine->StartPolling();

  auto start = std::chrono::steady_clock::now();
  // Chunks sent side by side may come in any order; once six are in, the
  // first is too, so the part kept from the start holds at least one.
  EXPECT_EQ(
      Download("five.bin", [&] { return alice.rows.LatestProgress().received >= 6 * kChunkSize; }),
      DownloadOutcome::Abandoned);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(FileExists(alice.Down("five.bin")));
  std::string partial = ReadFileBytes(alice.Down("five.bin.partial"));
  EXPECT_GE(partial.size(), kChunkSize);
  EXPECT_LT(partial.size(), bytes.size());
  EXPECT_EQ(partial.size() % kChunkSize, 0u);
  EXPECT_TRUE(partial == bytes.substr(0, partial.size()));
  EXPECT_EQ(ReadFileBytes(alice.Down("earlier.bin")), "an earlier download");
  EXPECT_FALSE(FileExists(WorkFilePath(alice.folder.Text())));

  // Bob now waits for acknowledgements that never come; stopping ends the serve.
  // The chunks of his window wait in Alice's mailbox; they must not spoil the next file.
  ASSERT_TRUE(WaitFor([&] { return Waiting(aliceAccount, ExchangeKind::FileData) >= 1; }));
  start = std::chrono::steady_clock::now();
  bob.engine->Stop();
  EXPECT_TRUE(bob.engine->WaitForPollThread());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(31));
  EXPECT_TRUE(ReadFileBytes(bob.Up("five.bin")) == bytes);

  bob.engine = std::make_unique<Engine>(bob.folder.Text(), transport, bob.rows, clock);
  bob.engine->SetSettings(bobAccount);
  bob.engine->SetKnownPeers({kAlice});
  bob.engine->StartPolling();
  WriteFileBytes(bob.Up("next.txt"), "the next file");
  EXPECT_EQ(Download("next.txt"), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("next.txt")), "the next file");
}
