/*
 * Tests what a download leaves on the disk and tells its user when mails, folders, threads or the
 * engine itself get in the way. Alice's engine downloads over a fake mail network. Bob is either
 * his own polling engine or a script in network.onSend that answers her file request with chunks
 * and an end mark. A test then compares the outcome, the files in Down, the part with its resume
 * record, and the event rows. Many run once with the transfer extension and once without, so each
 * pass must clear the rows and files it left.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "Base64FileDecoder.h"
#include "CodePage.h"
#include "DownloadLock.h"
#include "EngineFolders.h"
#include "EngineParties.h"
#include "File.h"
#include "JapaneseText.h"
#include "PlacedDownload.h"
#include "ResumeRecordFile.h"
#include "Sha256.h"
#include "ThreadWait.h"
#include "TransferHeaders.h"

namespace {

// The digest that the played owner puts into its end mark, for the receiver to check the whole
// file against.
std::string HashOf(const std::string& bytes) {
  Sha256 hash;
  hash.Add(bytes);
  return hash.HexDigest();
}

// What the folder syncs saw: which folder, whether the watched file was there, on which thread.
struct FolderSync {
  std::string folder;
  bool watchedFileThere;
  std::thread::id thread;
};
// Guards the list, which the download's worker thread fills and the test's thread reads.
std::mutex syncsMutex;
std::vector<FolderSync> syncs;
// Set before the hook is installed, because the hook reads it on another thread.
std::string watchedFile;

void RecordFolderSync(const std::string& folder) {
  std::lock_guard lock(syncsMutex);
  // Whether the file is there at this moment tells a sync made after the move into Down from one
  // made before it.
  syncs.push_back({folder, std::filesystem::exists(watchedFile), std::this_thread::get_id()});
}

// Stops the engine at the first read of the given size, then reads.
std::atomic<Engine*> stoppedEngine = nullptr;
std::atomic<std::size_t> stoppingReadSize = 0;
// The read size tells which step is under way, as the check and the decoding read in pieces of
// different sizes. Taking the pointer out by exchange makes the stop happen once and lets the test
// see that it happened. The read itself still succeeds, so the engine has to notice the stop and
// not a read error.
ssize_t StoppingRead(int fd, void* buffer, std::size_t count) {
  if (count == stoppingReadSize) {
    if (Engine* engine = stoppedEngine.exchange(nullptr)) engine->Stop();
  }
  return ::read(fd, buffer, count);
}

}  // namespace

// Alice downloads; Bob is played or serves with his engine.
class DownloadSafetyTest : public EngineTest {
 protected:
  // Both hooks are global and would otherwise reach into the next test.
  void TearDown() override {
    SetFolderSyncCall(nullptr);
    SetFileReadCall(nullptr);
  }
  // Runs the download to its end on the test's thread. Once giveUp returns true the wait cancels
  // the work, and the outcome is Abandoned.
  DownloadOutcome Download(const std::string& name, std::function<bool()> giveUp = {}) {
    alice.engine->SetSelectedFileName(name);
    ThreadWait wait(std::move(giveUp));
    return alice.engine->Download(wait);
  }
  // Gives Alice a file list from Bob and has her take it in at once. The body is a comma, the
  // name, a comma and the size; an empty one lists no file, so a download then has no listed size
  // to go by.
  void ListFiles(const std::string& sjisBody) {
    network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileInfo), SjisToJis("world" + sjisBody));
    alice.engine->PollRound();
  }
  std::vector<FakeMailNetwork::SentMail> AliceSent(ExchangeKind kind) const {
    std::vector<FakeMailNetwork::SentMail> mails;
    for (const auto& mail : network.SentWith(kind)) {
      if (mail.from == kAlice) mails.push_back(mail);
    }
    return mails;
  }
  std::optional<TransferOffer> LastOffer() const {
    // Only Alice's own requests count, and the last one is that of the latest download. There is
    // no value when she has sent none.
    std::vector<FakeMailNetwork::SentMail> requests = AliceSent(ExchangeKind::FileRequest);
    if (requests.empty()) return std::nullopt;
    return ReadOffer(requests.back().headers);
  }
  // Bob's side played with the extension: at Alice's request, `before` with
  // the transfer's id, then every chunk of `bytes` and the end mark.
  void PlayExtensionOwner(const std::string& bytes,
                          std::function<void(const std::string& id)> before = {}) {
    // The bytes and the callback are captured by value, because the hook stays in the network
    // after this call returns. It answers each later request as well.
    network.onSend = [this, bytes, before](const FakeMailNetwork::SentMail& mail) {
      if (mail.from != kAlice || mail.kind != ExchangeKind::FileRequest) return;
      // Needs an offer in the request, so Alice must have the extension switched on.
      const std::string id = ReadOffer(mail.headers)->id;
      if (before) before(id);
      // The last piece takes what is left: a file of two chunks and 11 bytes gives indexes 0, 1
      // and 2, the last with 11 bytes.
      for (std::uint64_t at = 0, index = 0; at < bytes.size(); at += kChunkSize, ++index) {
        const std::string piece = bytes.substr(at, kChunkSize);
        network.DeliverChunk(kBob, kAlice, BreakIntoLines(Base64Text(piece)),
                             ChunkHeaders({id, index, at, piece.size(), bytes.size(), 0}));
      }
      // An empty body marks the end; the headers carry the total size and the hash of the whole
      // file.
      network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileData), "",
                      EndHeaders({id, bytes.size(), HashOf(bytes)}));
    };
  }
  // Bob's side played without the extension: every chunk at once, then the end mark.
  void PlayPlainOwner(const std::string& bytes) {
    network.onSend = [this, bytes](const FakeMailNetwork::SentMail& mail) {
      if (mail.from != kAlice || mail.kind != ExchangeKind::FileRequest) return;
      for (std::uint64_t at = 0; at < bytes.size(); at += kChunkSize) {
        // There are no headers, so the order of arrival is all that tells where a chunk belongs.
        network.DeliverChunk(kBob, kAlice,
                             BreakIntoLines(Base64Text(bytes.substr(at, kChunkSize))));
      }
      network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileData), "");
    };
  }
  EventRow PartialRow(const std::string& partialName) const {
    return {kBob, Sjis("受け取った部分を") + partialName + Sjis("に残しました。")};
  }
};

// A chunk of this transfer that declares another size than the list, or a
// size beyond the cap without a list, sizes nothing and is dropped.
TEST_F(DownloadSafetyTest, AChunkOfAnotherSizeThanTheListedOrBeyondTheCapIsDropped) {
  struct Case {
    const char* what;
    bool listed;
    std::uint64_t declared;
  };
  // Makes three chunks, the last of 11 bytes.
  const std::string bytes = RandomBytes(2 * kChunkSize + 11, 21);
  // One byte less than listed is enough to be refused, and one byte above the cap is the nearest
  // size beyond it.
  const Case cases[] = {
      {"listed, a chunk larger", true, bytes.size() + kChunkSize},
      {"listed, a chunk smaller", true, bytes.size() - 1},
      {"no list, 2^62 bytes", false, std::uint64_t{1} << 62},
      {"no list, above the cap", false, PlacedDownload::kMaxUnlistedSize + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListFiles(c.listed ? ",s.bin," + std::to_string(bytes.size()) : "");
    const std::uint64_t declared = c.declared;
    PlayExtensionOwner(bytes, [&, declared](const std::string& id) {
      // The odd chunk has the right id, index and bytes and arrives ahead of the real ones, so its
      // declared size is the only reason to drop it.
      const std::string first = bytes.substr(0, kChunkSize);
      network.DeliverChunk(kBob, kAlice, Base64Text(first),
                           ChunkHeaders({id, 0, 0, first.size(), declared, 0}));
    });
    // Sent mails add up over the cases, so each case counts from here.
    const std::size_t acknowledged = AliceSent(ExchangeKind::FileRecv).size();

    EXPECT_EQ(Download("s.bin"), DownloadOutcome::Complete);

    EXPECT_TRUE(ReadFileBytes(alice.Down("s.bin")) == bytes);
    EXPECT_EQ(AliceSent(ExchangeKind::FileRecv).size() - acknowledged, 4u)
        << "three chunks and the end mark; not the chunk of the other size";
    alice.rows.TakeRows();
  }
  EXPECT_TRUE(boxes.Texts().empty());
}

// A late chunk of an earlier plain serve comes before this transfer's chunks.
TEST_F(DownloadSafetyTest, AStrayPlainChunkDoesNotTurnAnExtensionDownloadPlain) {
  const std::string bytes = RandomBytes(3 * kChunkSize + 2, 22);
  WriteFileBytes(bob.Up("x.bin"), bytes);
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.from != kAlice || mail.kind != ExchangeKind::FileRequest) return;
    // This chunk has no headers, so nothing ties it to the transfer. Taking it as a sign of a
    // plain owner would be the mistake looked for here.
    network.DeliverChunk(kBob, kAlice, Base64Text("a stray plain chunk"));
  };
  bob.engine->StartPolling();
  // Plain appends of the extension's chunks would never end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

  // The deadline turns a download that never ends into an Abandoned outcome, which fails the
  // comparison.
  EXPECT_EQ(Download("x.bin", [&] { return std::chrono::steady_clock::now() > deadline; }),
            DownloadOutcome::Complete);

  EXPECT_TRUE(ReadFileBytes(alice.Down("x.bin")) == bytes);
  EXPECT_EQ(alice.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, Sjis("x.binのダウンロード終了")}}));
  EXPECT_FALSE(FileExists(alice.Down("x.bin.partial")));
}

// The owner answers with the plain end mark alone (it cannot open the file just now).
TEST_F(DownloadSafetyTest, AnEndMarkAloneKeepsThePartAndItsRecord) {
  const std::string bytes = RandomBytes(3 * kChunkSize, 23);
  const std::string partial = alice.Down("k.bin.partial");
  // The record says that one chunk of three is kept, and the part file below holds exactly that
  // many bytes.
  const ResumeRecord record{kBob, "k.bin", bytes.size(), kChunkSize};
  WriteFileBytes(partial, bytes.substr(0, kChunkSize));
  ASSERT_TRUE(WriteResumeRecord(ResumeRecordPath(partial), record));
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.from != kAlice || mail.kind != ExchangeKind::FileRequest) return;
    network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileData), "");
  };

  EXPECT_EQ(Download("k.bin"), DownloadOutcome::PeerCouldNotSend);

  ASSERT_TRUE(LastOffer());
  EXPECT_EQ(LastOffer()->resumeOffset, kChunkSize) << "the part was offered";
  EXPECT_TRUE(ReadFileBytes(partial) == bytes.substr(0, kChunkSize));
  // The record must come through unchanged, or the next try could not resume from the part.
  EXPECT_EQ(ReadResumeRecord(ResumeRecordPath(partial)), record);
  EXPECT_EQ(
      alice.rows.TakeRows(),
      (std::vector<EventRow>{
          {kBob, Sjis("k.binのダウンロードに失敗しました。相手がファイルを送れませんでした。")},
          PartialRow("k.bin.partial")}));
}

TEST_F(DownloadSafetyTest, ASecondDownloadOfTheStartFolderIsRefusedAtOnce) {
  WriteFileBytes(bob.Up("a.txt"), "a's bytes");
  bob.engine->StartPolling();
  {
    // The inner block gives this lock back at its end, so that the engine can reserve the folder
    // afterwards.
    DownloadLock other;  // another process's download, or the window's
    ASSERT_TRUE(other.Take(alice.folder.Text()));
    EXPECT_EQ(Download("a.txt"), DownloadOutcome::Busy);
    EXPECT_EQ(
        alice.rows.TakeRows(),
        (std::vector<EventRow>{{kBob, Sjis("同じフォルダーで別のダウンロードが進んでいるため、"
                                           "a.txtのダウンロードを始められません。")}}));
    // The refusal comes before any mail, so the owner never hears of the request.
    EXPECT_TRUE(network.Sent().empty());
  }
  // A command that holds it for all its steps still downloads itself.
  ASSERT_TRUE(alice.engine->ReserveDownloads());
  DownloadLock other;
  EXPECT_FALSE(other.Take(alice.folder.Text()));
  EXPECT_EQ(Download("a.txt"), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("a.txt")), "a's bytes");
  // Download found the lock already held by its own engine and must not give it back when it ends.
  EXPECT_FALSE(other.Take(alice.folder.Text())) << "held until the engine goes";
}

// Down a link to another file system; Down/<name> a folder.
TEST_F(DownloadSafetyTest, DownElsewhereWorksAndAFileThatCannotTakeItsPlaceIsKeptApart) {
  FolderElsewhere elsewhere;
  // A rename cannot cross file systems, so a work file kept beside the link could not simply be
  // moved into Down.
  ASSERT_TRUE(elsewhere.LinkAsDown(alice.folder.Path())) << "/dev/shm is no file system of its own";
  const std::string bytes = RandomBytes(2 * kChunkSize + 3, 24);
  WriteFileBytes(bob.Up("e.bin"), bytes);
  bob.engine->StartPolling();
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions);
    alice.SetExtensions(extensions);
    bob.SetExtensions(extensions);
    RemoveFile(alice.Down("e.bin"));

    EXPECT_EQ(Download("e.bin"), DownloadOutcome::Complete);
    EXPECT_TRUE(ReadFileBytes((elsewhere.Path() / "e.bin").string()) == bytes);
    alice.rows.TakeRows();

    // A folder of that name leaves the file a numbered name; with every name taken it stays apart.
    std::filesystem::remove(elsewhere.Path() / "e.bin");
    // A file cannot be renamed over a folder, so the name itself is out of reach and the first
    // numbered one is used.
    std::filesystem::create_directory(elsewhere.Path() / "e.bin");
    EXPECT_EQ(Download("e.bin"), DownloadOutcome::Complete);
    EXPECT_TRUE(ReadFileBytes((elsewhere.Path() / "e.2.bin").string()) == bytes);
    alice.rows.TakeRows();
    // Starts at 3 because the download just before took e.2.bin; after this loop no name up to the
    // last is free.
    for (int number = 3; number <= kDownloadNames; ++number) {
      WriteFileBytes(NumberedDownloadPath(alice.folder.Text(), "e.bin", number), "earlier");
    }
    EXPECT_EQ(Download("e.bin"), DownloadOutcome::Failed);
    // The content arrived whole; only its final place was missing, so nothing of it may be lost.
    EXPECT_TRUE(ReadFileBytes(alice.Down("e.bin.partial")) == bytes);
    EXPECT_EQ(alice.rows.TakeRows(),
              (std::vector<EventRow>{{kBob, Sjis("e.binのダウンロードに失敗しました。")},
                                     {kBob, Sjis("受け取った部分をe.bin.partialに残しました。")}}));
    // Clears the folder, the numbered files, the part and its record, so that the second pass
    // finds the names free and nothing to resume.
    std::filesystem::remove(elsewhere.Path() / "e.bin");
    for (int number = 2; number <= kDownloadNames; ++number) {
      RemoveFile(NumberedDownloadPath(alice.folder.Text(), "e.bin", number));
    }
    RemoveFile(alice.Down("e.bin.partial"));
    RemoveFile(ResumeRecordPath(alice.Down("e.bin.partial")));
  }
  EXPECT_FALSE(FileExists(alice.folder.Text() + "/Down.part"));
}

// Alice gives up after the first chunk while Down/f.bin.partial is a file of her own.
TEST_F(DownloadSafetyTest, AnAbandonedDownloadTakesAFreePartNameAndResumesFromIt) {
  const std::string bytes = RandomBytes(4 * kChunkSize + 1, 25);
  WriteFileBytes(bob.Up("f.bin"), bytes);
  bob.engine->StartPolling();
  // With a window of one chunk the owner waits for an acknowledgement before going on, which
  // leaves Alice time to give up in the middle of the file.
  alice.engine->SetTransferWindow(1);
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions);
    alice.SetExtensions(extensions);
    bob.SetExtensions(extensions);
    WriteFileBytes(alice.Down("f.bin.partial"), "mine");
    // Counted anew for each pass; the download gives up as soon as one more chunk has been
    // acknowledged.
    const std::size_t acknowledged = AliceSent(ExchangeKind::FileRecv).size();

    EXPECT_EQ(
        Download("f.bin", [&] { return AliceSent(ExchangeKind::FileRecv).size() > acknowledged; }),
        DownloadOutcome::Abandoned);

    EXPECT_EQ(ReadFileBytes(alice.Down("f.bin.partial")), "mine");
    const std::string kept = ReadFileBytes(alice.Down("f.bin.2.partial"));
    ASSERT_GE(kept.size(), kChunkSize);
    // More than one chunk may have come in before the cancel took hold, so the part is compared
    // with a start of the file of its own length.
    EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
    EXPECT_EQ(alice.rows.TakeRows(),
              (std::vector<EventRow>{{kBob, Sjis("f.binのダウンロードを中断しました。")},
                                     PartialRow("f.bin.2.partial")}));
    // Takes Bob's rows until a look finds none, so that they do not pile up into the next step.
    ASSERT_TRUE(network.WaitUntil([&] { return bob.rows.TakeRows().empty(); }));
    // A plain request cannot offer a part to go on from, so resuming is tried with the extension
    // only.
    if (!extensions) continue;

    EXPECT_EQ(Download("f.bin"), DownloadOutcome::Complete);
    EXPECT_GE(LastOffer()->resumeOffset, kChunkSize) << "resumed from the numbered part";
    EXPECT_TRUE(ReadFileBytes(alice.Down("f.bin")) == bytes);
    EXPECT_FALSE(FileExists(alice.Down("f.bin.2.partial")));
    // The file of her own that had the first part name is untouched by the abandoned download and
    // by the resumed one.
    EXPECT_EQ(ReadFileBytes(alice.Down("f.bin.partial")), "mine");
    alice.rows.TakeRows();
    ASSERT_TRUE(network.WaitUntil([&] { return bob.rows.TakeRows().empty(); }));
  }
}

// An older version, killed half way, kept the work file beside Down.
TEST_F(DownloadSafetyTest, TheWorkFileOfAnOlderVersionIsTakenUp) {
  const std::string bytes = RandomBytes(3 * kChunkSize + 8, 29);
  WriteFileBytes(bob.Up("v.bin"), bytes);
  bob.engine->StartPolling();
  const std::string older = alice.folder.Text() + "/Down.part";
  // One chunk is in the old place and the record beside it agrees, so the request should offer
  // exactly that offset.
  WriteFileBytes(older, bytes.substr(0, kChunkSize));
  ASSERT_TRUE(
      WriteResumeRecord(ResumeRecordPath(older), {kBob, "v.bin", bytes.size(), kChunkSize}));

  EXPECT_EQ(Download("v.bin"), DownloadOutcome::Complete);

  EXPECT_EQ(LastOffer()->resumeOffset, kChunkSize);
  EXPECT_TRUE(ReadFileBytes(alice.Down("v.bin")) == bytes);
  // The old work file and its record are both gone, so a later download cannot take them up again.
  EXPECT_FALSE(FileExists(older));
  EXPECT_FALSE(FileExists(ResumeRecordPath(older)));
}

TEST_F(DownloadSafetyTest, TheDownloadsOwnFilesAreOutOfReachAndLeftOversGo) {
  WriteFileBytes(bob.Up("n.txt"), "new");
  bob.engine->StartPolling();
  // Has the form of a decoding file's name: the prefix and six more characters.
  const std::string decodedLeftOver = DecodedFilePrefix(alice.folder.Text()) + "Ab12Cd";
  const std::string recordLeftOver =
      ResumeRecordPath(PlacedWorkFilePath(alice.folder.Text())) + ".new";
  // The left-overs are written anew for each pass, since a download of either kind has to clear
  // them away.
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions);
    alice.SetExtensions(extensions);
    WriteFileBytes(decodedLeftOver, "decoded by a process killed on the way");
    WriteFileBytes(recordLeftOver, "half a record");

    EXPECT_EQ(Download("n.txt"), DownloadOutcome::Complete);

    EXPECT_FALSE(FileExists(decodedLeftOver));
    EXPECT_FALSE(FileExists(recordLeftOver));
    alice.rows.TakeRows();
  }
  const std::size_t requests = AliceSent(ExchangeKind::FileRequest).size();
  // The work file's name, a decoding file's name and the bare prefix: each could collide with the
  // engine's own files in Down.
  for (const char* name : {".download-part", ".download-Ab12Cd", ".download-"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Download(name), DownloadOutcome::Refused);
    // A refusal shows the same row as a finished download, so only the outcome tells them apart.
    EXPECT_EQ(alice.rows.TakeRows(),
              (std::vector<EventRow>{{kBob, name + Sjis("のダウンロード終了")}}));
  }
  // The count is unchanged, so the names were refused before a request went out.
  EXPECT_EQ(AliceSent(ExchangeKind::FileRequest).size(), requests);
}

// Moves into Down and resume records are on the disk with their folder's entry,
// and the check and the move run behind the wait, not on the caller's thread.
TEST_F(DownloadSafetyTest, MovesIntoDownAreSyncedWithTheFolderBehindTheWait) {
  const std::string bytes = RandomBytes(2 * kChunkSize + 5, 26);
  WriteFileBytes(bob.Up("d.bin"), bytes);
  bob.engine->StartPolling();
  // The engine's paths are in Shift-JIS, while the hook is given UTF-8, so both compared paths are
  // converted.
  const std::string down = SjisToUtf8(alice.folder.Text() + "/Down");
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions);
    alice.SetExtensions(extensions);
    // Without this the file of the first pass would make each sync of the second look as if it
    // came after the move.
    RemoveFile(alice.Down("d.bin"));
    watchedFile = SjisToUtf8(alice.Down("d.bin"));
    {
      // The block ends the lock before the download, whose own thread needs the same mutex in the
      // hook.
      std::lock_guard lock(syncsMutex);
      syncs.clear();
    }
    SetFolderSyncCall(RecordFolderSync);

    EXPECT_EQ(Download("d.bin"), DownloadOutcome::Complete);
    SetFolderSyncCall(nullptr);

    std::lock_guard lock(syncsMutex);
    // Looks for a sync of Down made while the file was in place; one made before the move would
    // not make its entry lasting.
    auto installed = std::find_if(syncs.begin(), syncs.end(), [&](const FolderSync& sync) {
      return sync.folder == down && sync.watchedFileThere;
    });
    ASSERT_NE(installed, syncs.end()) << "Down synced after the file took its place";
    EXPECT_NE(installed->thread, std::this_thread::get_id());
    if (extensions) {
      // At least three: one for the finished file and two or more for the records written as
      // chunks came in.
      EXPECT_GE(std::count_if(syncs.begin(), syncs.end(),
                              [&](const FolderSync& sync) { return sync.folder == down; }),
                3)
          << "and after each new resume record";
    }
  }
}

// The engine stops while the finished download is checked or decoded.
TEST_F(DownloadSafetyTest, AStopReachesTheCheckAndTheDecodingAndKeepsWhatArrived) {
  const std::string bytes = RandomBytes(6 * kChunkSize, 27);
  SetFileReadCall(StoppingRead);
  for (bool extensions : {true, false}) {
    SCOPED_TRACE(extensions);
    // Each pass needs a new party, because the one before ends with its engine stopped.
    Party asker(network, clock, kAlice);
    asker.engine->SetPeerAddress(kBob);
    asker.SetExtensions(extensions);
    if (extensions) {
      PlayExtensionOwner(bytes);
    } else {
      PlayPlainOwner(bytes);
    }
    // The check reads 1 MiB at a time, the decoding kDecodePieceLength.
    stoppingReadSize = extensions ? std::size_t{1} << 20 : kDecodePieceLength;
    stoppedEngine = asker.engine.get();
    asker.engine->SetSelectedFileName("z.bin");
    ThreadWait wait;

    EXPECT_EQ(asker.engine->Download(wait), DownloadOutcome::Abandoned);

    // The hook has emptied the pointer, which shows that its stop, and not something else, ended
    // the download.
    EXPECT_EQ(stoppedEngine.load(), nullptr) << "the stop came while checking";
    EXPECT_FALSE(FileExists(asker.Down("z.bin")));
    const std::string kept = ReadFileBytes(asker.Down("z.bin.partial"));
    // With the extension the chunks were already joined into the file when the check began. A
    // plain download is stopped while it decodes, so only a start of the file exists.
    if (extensions) {
      EXPECT_TRUE(kept == bytes) << "all arrived and stays";
      std::optional<ResumeRecord> record =
          ReadResumeRecord(ResumeRecordPath(asker.Down("z.bin.partial")));
      ASSERT_TRUE(record);
      EXPECT_EQ(record->kept, bytes.size());
    } else {
      EXPECT_GT(kept.size(), 0u);
      EXPECT_LT(kept.size(), bytes.size());
      EXPECT_TRUE(kept == bytes.substr(0, kept.size())) << "the start of the file";
    }
  }
}

// Exceptions thrown inside a thread's work end as a failed operation with its message.
TEST_F(DownloadSafetyTest, AnExceptionInTheDownloadFailsItWithARow) {
  // Atomic, because mail may be fetched on another thread than the test's. Only the first fetch
  // throws.
  std::atomic<int> fetches = 0;
  network.onFetch = [&] {
    if (++fetches == 1) throw std::runtime_error("injected");
  };
  EXPECT_EQ(Download("t.bin"), DownloadOutcome::Failed);
  EXPECT_EQ(
      alice.rows.TakeRows(),
      (std::vector<EventRow>{{kBob, Sjis("t.binのダウンロードに失敗しました。"
                                         "予期しないエラーのため中断しました（injected）。")}}));
}

TEST_F(DownloadSafetyTest, AnExceptionInAPollRoundOrAFileListRequestEndsOnlyThatStep) {
  std::atomic<int> fetches = 0;
  network.onFetch = [&] {
    if (++fetches == 1) throw std::runtime_error("injected");
  };
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.kind == ExchangeKind::Request) throw std::runtime_error("no list");
  };
  network.Deliver(kBob, kAlice, Marker(ExchangeKind::Chat), SjisToJis("hello"));
  alice.engine->StartPolling();
  std::vector<EventRow> rows;
  ASSERT_TRUE(network.WaitUntil([&] {
    // Each look takes the rows away, so they are gathered here until both have come.
    for (EventRow& row : alice.rows.TakeRows()) rows.push_back(std::move(row));
    return rows.size() >= 2;
  }));
  // The address is empty because a failed poll round belongs to no peer.
  EXPECT_EQ(rows[0], (EventRow{"", Sjis("予期しないエラーのため中断しました（injected）。")}));
  EXPECT_EQ(rows[1].address, kBob) << "the next round took the chat";

  ThreadWait wait;
  // The exception strikes while the request is being sent, so the caller gets the same outcome as
  // when no answer comes.
  EXPECT_EQ(alice.engine->RequestFileList(wait), FileListOutcome::NoAnswer);
  EXPECT_EQ(
      alice.rows.TakeRows(),
      (std::vector<EventRow>{{kBob, Sjis("予期しないエラーのため中断しました（no list）。")}}));
  EXPECT_TRUE(boxes.Texts().empty());
  // The poll thread's hook counts on this test's stack: it ends first.
  alice.engine->Stop();
  EXPECT_TRUE(alice.engine->WaitForPollThread());
}

TEST_F(DownloadSafetyTest, AnExceptionInAnOwnersSendThreadFailsTheServe) {
  // One byte more than a chunk, so the serve would need two chunks; the first one already throws.
  WriteFileBytes(bob.Up("o.bin"), RandomBytes(kChunkSize + 1, 28));
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    // Only chunk mails throw. An end mark could still get through if the engine tried to send one,
    // which the loop at the end would show.
    if (mail.from == kBob && IsChunkMail(mail)) throw std::runtime_error("send");
  };
  network.Deliver(kAlice, kBob, Marker(ExchangeKind::FileRequest), "o.bin",
                  OfferHeaders({"t1", 8, 0, 0, ""}));
  bob.engine->PollRound();
  std::vector<EventRow> rows = bob.rows.TakeRows();
  // Checked with ASSERT, as the next line would otherwise read beyond the rows.
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1], (EventRow{kAlice, Sjis("予期しないエラーのため中断しました（send）。")}));
  for (const auto& mail : network.SentWith(ExchangeKind::FileData)) {
    // An end mark is a FileData mail with an empty body; sent after a failure, it would tell the
    // asker that the serve had come to its end.
    EXPECT_NE(mail.body, "") << "no end mark";
  }
}

TEST(ThreadWaitTest, AnExceptionInTheWorkerBecomesAMessage) {
  MessageBoxRecorder boxes;
  ThreadWait wait;
  // The return type is written out because a body that only throws would be deduced as void, while
  // the other workers here return an int.
  wait.Run({}, [](std::stop_token) -> int { throw std::runtime_error("worker"); });
  // With no engine around it, the wait itself reports through a message box. In the engine's tests
  // the text goes to a row and the boxes stay empty.
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{Sjis("予期しないエラーのため中断しました（worker）。")}));
}
