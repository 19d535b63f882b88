/*
 * Runs the file download between an asking engine, Alice, and an owning engine, Bob, over a fake
 * mail network and a fake clock. Bob's outgoing mail passes through a scripted transport that can
 * lose, repeat, delay or damage it, while hooks on the network let a test act as one side or
 * interfere at a chosen mail. Some tests run both engines; others replace one with mails written
 * by hand to pin down the exact exchange. Results are read from the files on disk, the rows shown
 * to the user and the network's record of sent mails. Hooks must be set before the transfer they
 * watch begins.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "EngineFolders.h"
#include "EngineParties.h"
#include "GivenUpTransfers.h"
#include "JapaneseText.h"
#include "RetransmitTimer.h"
#include "Sha256.h"
#include "ThreadWait.h"
#include "TransferHeaders.h"

namespace {

std::string HashOf(const std::string& bytes) {
  Sha256 hash;
  hash.Add(bytes);
  return hash.HexDigest();
}

// Bob's mail delivered as a hostile mailbox would: every chunk mail of the
// extension goes through the script, which may drop it, deliver it twice,
// hold it back until after the next mail, or alter it.
class ScriptedChunks : public MailTransport {
 public:
  enum class Fate { Deliver, Drop, Duplicate, HoldBack, Alter, Shorten };
  explicit ScriptedChunks(FakeMailNetwork& network) : network_(network) {}

  // The fate of the chunk's `sending`th send (0 for the first), and of the end mark's.
  std::function<Fate(const ChunkPlace& place, int sending)> script;
  std::function<Fate(int sending)> endScript;
  // Both scripts, counting the sends anew.
  void Play(std::function<Fate(const ChunkPlace&, int)> chunks, std::function<Fate(int)> end) {
    // Bob's polling thread may be sending while the test changes scripts, so the scripts and their
    // counts change together under the lock that SendMail holds while it asks them.
    std::lock_guard lock(mutex_);
    script = std::move(chunks);
    endScript = std::move(end);
    // Without this reset a script that acts on sending 0 would do nothing in a later case, because
    // chunk indices repeat from one transfer to the next.
    sendings_.clear();
    endSendings_ = 0;
  }

  // Picks a fate from the headers, then applies it to a copy of the mail. A mail that is neither a
  // placed chunk nor an end mark keeps the fate Deliver, as does one whose script is empty, so
  // file lists and plain chunks pass unchanged.
  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override {
    std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
    Fate fate = Fate::Deliver;
    if (place && script) {
      std::lock_guard lock(mutex_);
      // A new index starts at zero in the map and the increment comes after the read: a chunk sent
      // three times is presented to the script as sendings 0, 1 and 2. Each index has its own
      // count.
      fate = script(*place, sendings_[place->index]++);
    }
    if (ReadTransferEnd(mail.headers) && endScript) {
      std::lock_guard lock(mutex_);
      fate = endScript(endSendings_++);
    }
    ExchangeMail delivered = mail;
    // Replaces one character by a different Base64 letter, so the length still fits the chunk's
    // headers and the text still decodes. The damage then shows in the hash of the whole file.
    if (fate == Fate::Alter) delivered.body[10] = delivered.body[10] == 'A' ? 'B' : 'A';
    // One character fewer leaves the text too short for the size the headers state, so this damage
    // can be noticed on the chunk itself, before any hash is compared.
    if (fate == Fate::Shorten) delivered.body.erase(10, 1);
    // The network is not called, so a dropped mail is missing from its record too: SentBy and
    // ChunkPlacesSent list what went out, not what Bob tried to send.
    if (fate == Fate::Drop) return {};
    if (fate == Fate::HoldBack) {
      std::lock_guard lock(mutex_);
      // Captures copies of the account, the mail and the stop token, because the call runs after
      // this SendMail has returned and its reference parameters may be gone.
      held_.push_back([=, this] { network_.SendMail(account, mail, stop); });
      return {};
    }
    MailAttempt attempt = network_.SendMail(account, delivered, stop);
    if (fate == Fate::Duplicate) network_.SendMail(account, delivered, stop);
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      // Taking the whole list under the lock makes each held mail go out once even when several
      // chunks are being sent at the same time. The sends themselves run after the lock is
      // released, so other senders need not wait for them.
      held.swap(held_);
    }
    // Held mails follow the one just delivered. If chunk 1 is held and chunk 2 is delivered next,
    // the network sees 2 and then 1.
    for (auto& send : held) send();
    return attempt;
  }
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override {
    return network_.FetchMails(account, kinds, mails, stop);
  }

 private:
  FakeMailNetwork& network_;
  std::mutex mutex_;
  std::map<std::uint64_t, int> sendings_;
  int endSendings_ = 0;
  std::vector<std::function<void()>> held_;
};

}  // namespace

// Alice downloads from Bob, both with the extension unless a test turns it off.
class TransferExtensionTest : public ::testing::Test {
 protected:
  // The order of these members matters: the transport and both parties keep using the network and
  // the clock, so those are declared first, built first and destroyed last.
  FakeMailNetwork network;
  FakeClock clock;
  MessageBoxRecorder boxes;
  ScriptedChunks bobMail{network};
  Party alice{network, clock, kAlice};
  Party bob{bobMail, clock, kBob};

  void SetUp() override {
    alice.engine->SetPeerAddress(kBob);
    alice.engine->SetKnownPeers({kBob});
    bob.engine->SetPeerAddress(kAlice);
    bob.engine->SetKnownPeers({kAlice});
  }
  // Blocks the calling thread until the download has an outcome. The other side must therefore
  // answer from its own polling thread or from a network hook. The optional condition lets a test
  // abandon the download midway.
  DownloadOutcome Download(const std::string& name, std::function<bool()> giveUp = {}) {
    alice.engine->SetSelectedFileName(name);
    ThreadWait wait(std::move(giveUp));
    return alice.engine->Download(wait);
  }
  std::vector<FakeMailNetwork::SentMail> SentBy(const std::string& from, ExchangeKind kind) const {
    std::vector<FakeMailNetwork::SentMail> mails;
    for (const auto& mail : network.SentWith(kind)) {
      if (mail.from == from) mails.push_back(mail);
    }
    return mails;
  }
  // Lists the chunks in the order the network recorded them, resends included. End marks and plain
  // chunks carry no place and are left out. The list covers all transfers of the test so far, so
  // callers that run several cases must filter by transfer id.
  std::vector<ChunkPlace> ChunkPlacesSent() const {
    std::vector<ChunkPlace> places;
    for (const auto& mail : SentBy(kBob, ExchangeKind::FileData)) {
      if (std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers)) places.push_back(*place);
    }
    return places;
  }
};

TEST_F(TransferExtensionTest, AHostileMailboxGivesTheRightFileOrAFailedDownloadNeverAWrongOne) {
  using Fate = ScriptedChunks::Fate;
  struct Case {
    const char* what;
    std::function<Fate(const ChunkPlace&, int)> script;
    DownloadOutcome outcome;
    // An empty function means no interference: SendMail tests for it before calling. The same
    // holds for the chunk script of the cases that pass nullptr.
    std::function<Fate(int)> endScript = nullptr;
  };
  // The losses and the shortening strike sending 0 alone, so the resend gets through and the file
  // completes. The alteration strikes chunk 2 at every sending, so no resend can mend it and the
  // download has to end as Corrupt.
  const Case cases[] = {
      {"in order", nullptr, DownloadOutcome::Complete},
      {"chunk 1 after chunk 2",
       [](const ChunkPlace& p, int n) {
         return p.index == 1 && n == 0 ? Fate::HoldBack : Fate::Deliver;
       },
       DownloadOutcome::Complete},
      {"every chunk twice", [](const ChunkPlace&, int) { return Fate::Duplicate; },
       DownloadOutcome::Complete},
      {"chunks 0 and 3 lost once",
       [](const ChunkPlace& p, int n) {
         return (p.index == 0 || p.index == 3) && n == 0 ? Fate::Drop : Fate::Deliver;
       },
       DownloadOutcome::Complete},
      {"chunk 2 cut short once",
       [](const ChunkPlace& p, int n) {
         return p.index == 2 && n == 0 ? Fate::Shorten : Fate::Deliver;
       },
       DownloadOutcome::Complete},
      {"chunk 2 altered",
       [](const ChunkPlace& p, int) { return p.index == 2 ? Fate::Alter : Fate::Deliver; },
       DownloadOutcome::Corrupt},
      {"the end mark lost once", nullptr, DownloadOutcome::Complete,
       [](int n) { return n == 0 ? Fate::Drop : Fate::Deliver; }},
  };
  bob.engine->StartPolling();
  // Today's chunks, and chunks of twice the size that an owner and an asker agreed on.
  for (std::uint64_t chunk : {std::uint64_t{kChunkSize}, std::uint64_t{2 * kChunkSize}})
    for (const Case& c : cases) {
      // The parentheses make the right-hand side a std::string first; a const char* cannot be
      // added to a string literal.
      SCOPED_TRACE(c.what + (" in chunks of " + std::to_string(chunk)));
      bob.engine->SetChunkCap(chunk);
      // Makes five chunks, indices 0 to 4, the last of 100 bytes. The chunks the scripts single
      // out, 0 to 3, are thus full ones.
      const std::string bytes = RandomBytes(4 * chunk + 100, 3);
      WriteFileBytes(bob.Up("f.bin"), bytes);
      bobMail.Play(c.script, c.endScript);
      // An existing file of the same name forces the download to choose f.2.bin, and its text
      // shows below that neither outcome touches the earlier copy.
      WriteFileBytes(alice.Down("f.bin"), "the earlier good copy");
      RemoveFile(alice.Down("f.bin.partial"));
      // A completed case leaves this file behind, and the corrupt case after it checks that no
      // such file exists.
      RemoveFile(alice.Down("f.2.bin"));
      // A chunk of another transfer arrives amid this one's.
      network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
        // Acts on Alice's request, so the foreign chunk is in her mailbox before the transfer is
        // under way. Its headers agree with its 7 bytes and describe a complete one-chunk file, so
        // it cannot be turned away as damaged; its id marks it as another transfer's.
        if (mail.kind != ExchangeKind::FileRequest) return;
        network.DeliverChunk(kBob, kAlice, Base64Text("stale!!"),
                             ChunkHeaders({"another", 0, 0, 7, 7, 0}));
      };

      EXPECT_EQ(Download("f.bin"), c.outcome);

      EXPECT_EQ(ReadFileBytes(alice.Down("f.bin")), "the earlier good copy");
      if (c.outcome == DownloadOutcome::Complete) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary contents of
        // both files.
        EXPECT_TRUE(ReadFileBytes(alice.Down("f.2.bin")) == bytes);
        EXPECT_EQ(alice.rows.TakeRows(),
                  (std::vector<EventRow>{
                      {kBob, Sjis("f.binのダウンロード終了（同じ名前のファイルがあるため、f.2."
                                  "binに保存しました）")}}));
      } else {
        EXPECT_FALSE(FileExists(alice.Down("f.2.bin")));
        EXPECT_EQ(
            alice.rows.TakeRows(),
            (std::vector<EventRow>{
                {kBob, Sjis("f.binのダウンロードに失敗しました。受け取ったファイルが相手のファイル"
                            "と一致しません。")},
                {kBob, Sjis("受け取った部分をf.bin.partialに残しました。")}}));
        EXPECT_FALSE(FileExists(alice.Down("f.bin.partial.resume")))
            << "which part is wrong is not known: nothing to resume from";
      }
      // An acknowledgement for the foreign chunk would tell its sender that it had been stored.
      // The record covers the earlier cases as well, which must satisfy the same rule.
      for (const auto& ack : SentBy(kAlice, ExchangeKind::FileRecv)) {
        EXPECT_EQ(ack.headers.at(0).value.find("id=another"), std::string::npos);
      }
      EXPECT_FALSE(FileExists(PlacedWorkFilePath(alice.folder.Text())));
      const std::vector<ChunkPlace> places = ChunkPlacesSent();
      for (const ChunkPlace& place : places) {
        // The record still holds chunks of earlier cases, some of another size. The last entry
        // belongs to the current transfer, so its id selects the ones to check.
        if (place.id == places.back().id) {
          EXPECT_EQ(place.chunk, chunk);
        }
      }
      // Bob is done with the transfer before the next begins.
      ASSERT_TRUE(network.WaitUntil([&] { return bob.rows.TakeRows().empty(); }));
    }
  EXPECT_TRUE(boxes.Texts().empty());
}

// A copy that knows only the plain exchange: Bob played from the message tables.
TEST_F(TransferExtensionTest, AnAskerWithTheExtensionGetsTheFileFromAPlainOwner) {
  // Three chunks, the last of 5 bytes.
  const std::string bytes = RandomBytes(2 * kChunkSize + 5, 8);
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < bytes.size(); at += kChunkSize) {
    texts.push_back(BreakIntoLines(Base64Text(bytes.substr(at, kChunkSize))));
  }
  // Plays a plain owner that sends one mail for each mail from Alice. Her request brings chunk 0,
  // her first two acknowledgements bring chunks 1 and 2, and the third brings the empty end mark.
  // The counter lives in the lambda, which is why it has to be mutable.
  network.onSend = [&, sent = std::size_t{0}](const FakeMailNetwork::SentMail& mail) mutable {
    if (mail.from != kAlice ||
        (mail.kind != ExchangeKind::FileRequest && mail.kind != ExchangeKind::FileRecv)) {
      return;
    }
    if (sent < texts.size()) {
      network.DeliverChunk(kBob, kAlice, texts[sent++]);
    } else {
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), "");
    }
  };
  EXPECT_EQ(Download("plain.bin"), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down("plain.bin")) == bytes);
  // Mails put in with Deliver and DeliverChunk are not in this record, so all four entries are
  // Alice's.
  std::vector<FakeMailNetwork::SentMail> sent = network.Sent();
  ASSERT_EQ(sent.size(), 4u) << "the request and three acknowledgements";
  EXPECT_EQ(sent[0].kind, ExchangeKind::FileRequest);
  EXPECT_EQ(sent[0].body, "plain.bin");
  EXPECT_EQ(sent[0].headers.size(), 1u) << "the offer, which a plain copy does not read";
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].kind, ExchangeKind::FileRecv);
    EXPECT_EQ(sent[i].body, "RECV");
    EXPECT_TRUE(sent[i].headers.empty());
  }
  EXPECT_FALSE(FileExists(PlacedWorkFilePath(alice.folder.Text())));
}

// Alice played from the message tables: Bob's mails are today's, byte for byte,
// with the extension on or off.
TEST_F(TransferExtensionTest, AnOwnerWithTheExtensionServesAPlainAskerAsBefore) {
  const std::string bytes = RandomBytes(2 * kChunkSize + 1, 4);
  WriteFileBytes(bob.Up("p.bin"), bytes);
  // Acknowledges each chunk as it goes out, without headers, so the single PollRound below can
  // carry the transfer to its end. The end mark is not a chunk mail and gets no answer, as in the
  // plain exchange.
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.from == kBob && IsChunkMail(mail)) {
      network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::FileRecv), "RECV");
    }
  };
  std::vector<std::vector<FakeMailNetwork::SentMail>> served;
  for (bool extensions : {true, false}) {
    bob.SetExtensions(extensions);
    // The record grows across both runs; this is the index of the first mail belonging to the
    // current one.
    std::size_t before = network.Sent().size();
    // All three mails wait before the one polling round. The chat message draws no mail in reply,
    // so the run yields five: the list, three chunks and the end mark.
    network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::Request), "hello");
    network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::Chat), SjisToJis(Sjis("やあ")));
    network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::FileRequest), "p.bin");
    bob.engine->PollRound();
    std::vector<FakeMailNetwork::SentMail> sent = network.Sent();
    served.emplace_back(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
  }
  ASSERT_EQ(served[0].size(), 5u) << "the list, three chunks and the end mark";
  EXPECT_EQ(served[0][0].kind, ExchangeKind::FileInfo);
  std::string text;
  for (std::size_t i = 0; i < served[0].size(); ++i) {
    SCOPED_TRACE(i);
    const auto& on = served[0][i];
    const auto& off = served[1][i];
    EXPECT_FALSE(std::ranges::any_of(on.headers, IsExtensionHeader));
    EXPECT_TRUE(on == off) << "the same mail, body and lines, with the extension on and off";
    // Mail 0 is the file list and is skipped. The end mark adds an empty text, so what is joined
    // is the file's Base64 alone.
    if (i > 0) text += NormaliseChunkBody(on.body);
  }
  EXPECT_EQ(served[0].back().kind, ExchangeKind::FileData);
  EXPECT_FALSE(IsChunkMail(served[0].back()));
  EXPECT_EQ(served[0].back().body, "");
  EXPECT_TRUE(DecodeBase64Text(text) == bytes);
}

// Alice's side played: Bob keeps the window in flight, sends overdue chunks
// again after the timeout, and ends with the size and hash of the file.
TEST_F(TransferExtensionTest, TheOwnerKeepsAWindowInFlightAndSendsOverdueChunksAgain) {
  // Five chunks; the last has index 4 and 9 bytes.
  const std::string bytes = RandomBytes(4 * kChunkSize + 9, 6);
  WriteFileBytes(bob.Up("w.bin"), bytes);
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sends;  // index, time
  bool acknowledging = false;
  // An index acknowledges that chunk; no index acknowledges the end mark.
  auto acknowledge = [&](const std::string& id, std::optional<std::uint64_t> index) {
    network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::FileRecv), "RECV",
                    AckHeaders({id, index}));
  };
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
    std::lock_guard lock(mutex);
    if (place) sends.emplace_back(place->index, clock.TickCount());
    // While this is false the hook records sends but answers nothing, so Bob's window stays full
    // and his timeout has to expire.
    if (!acknowledging) return;
    if (place) {
      // The acknowledgement for another transfer comes first. It names the right index but the
      // wrong id and must not count for t1.
      acknowledge("another", place->index);
      acknowledge("t1", place->index);
    } else if (mail.kind == ExchangeKind::FileData && !IsChunkMail(mail)) {
      acknowledge("t1", std::nullopt);
    }
  };
  // The offer names transfer t1 and a window of 3 chunks, with nothing kept from an earlier
  // download.
  network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::FileRequest), "w.bin",
                  OfferHeaders({"t1", 3, 0, 0, ""}));
  // The round lasts as long as the transfer, so it runs on its own thread while the test thread
  // watches and sends acknowledgements.
  std::thread poll([&] { bob.engine->PollRound(); });
  ASSERT_TRUE(network.WaitUntil([&] {
    std::lock_guard lock(mutex);
    return sends.size() >= 6;
  }));
  {
    std::lock_guard lock(mutex);
    // The window, then the window again; the chunks of one go travel side by side.
    std::multiset<std::uint64_t> first;
    // Multisets ignore the order within one window but still count repeats: sends 0, 0, 1 would
    // not pass for 0, 1, 2.
    std::multiset<std::uint64_t> again;
    for (std::size_t i = 0; i < 3; ++i) first.insert(sends[i].first);
    for (std::size_t i = 3; i < 6; ++i) again.insert(sends[i].first);
    EXPECT_EQ(first, (std::multiset<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(again, first);
  }
  // A file list is answered while the chunks wait for their acknowledgements.
  network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::Request), "hello");
  ASSERT_TRUE(network.WaitUntil([&] { return SentBy(kBob, ExchangeKind::FileInfo).size() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_GE(sends[3].second - sends[0].second, RetransmitTimer::kInitial);
    acknowledging = true;
  }
  // The chunks sent so far got no answer from the hook. This one acknowledgement sets the transfer
  // moving; chunks 1 and 2 are acknowledged when they are sent again.
  acknowledge("t1", 0);
  poll.join();

  std::vector<ChunkPlace> places = ChunkPlacesSent();
  auto last = std::find_if(places.begin(), places.end(),
                           [](const ChunkPlace& place) { return place.index == 4; });
  ASSERT_NE(last, places.end());
  // Chunk 4 starts at four chunk sizes, holds the remaining 9 bytes and states the full file size.
  // The final 0 says that the transfer began at the start of the file.
  EXPECT_EQ(*last, (ChunkPlace{"t1", 4, 4 * kChunkSize, 9, bytes.size(), 0}));
  std::vector<FakeMailNetwork::SentMail> data = SentBy(kBob, ExchangeKind::FileData);
  ASSERT_EQ(data.back().body, "");
  EXPECT_EQ(data.back().headers, EndHeaders({"t1", bytes.size(), HashOf(bytes)}));
  EXPECT_EQ(data.back().kind, ExchangeKind::FileData);
  EXPECT_FALSE(IsChunkMail(data.back()));
}

// Alice gives up after two chunks; the next download of the file asks for the rest.
TEST_F(TransferExtensionTest, AnInterruptedDownloadResumesWithTheRestUnlessTheFileChanged) {
  enum class Between { Nothing, ProcessKilled, FileChanged, CapGrew };
  struct Case {
    const char* what;
    Between between;
  };
  const Case cases[] = {{"kept as .partial", Between::Nothing},
                        {"left by a killed process", Between::ProcessKilled},
                        {"the owner's file changed", Between::FileChanged},
                        {"the owner now sends larger chunks", Between::CapGrew}};
  bob.engine->StartPolling();
  // One chunk in flight at a time makes what has been received a gapless beginning of the file
  // when the download is abandoned.
  alice.engine->SetTransferWindow(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = RandomBytes(5 * kChunkSize + 3, 12);
    WriteFileBytes(bob.Up("r.bin"), bytes);
    // The file of the case before would give this one a numbered name.
    RemoveFile(alice.Down("r.bin"));
    const std::string partial = alice.Down("r.bin.partial");
    // Acknowledgements of earlier cases are in the same record, so giving up after two has to be
    // counted from here.
    std::size_t acknowledged = SentBy(kAlice, ExchangeKind::FileRecv).size();
    EXPECT_EQ(
        Download("r.bin",
                 [&] { return SentBy(kAlice, ExchangeKind::FileRecv).size() >= acknowledged + 2; }),
        DownloadOutcome::Abandoned);
    const std::string kept = ReadFileBytes(partial);
    // At least two chunks, not exactly two: another may arrive before the condition is looked at
    // again. The later checks therefore derive their numbers from the size actually kept.
    ASSERT_GE(kept.size(), 2 * kChunkSize);
    ASSERT_EQ(kept.size() % kChunkSize, 0u);
    EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
    ASSERT_TRUE(FileExists(partial + ".resume"));
    if (c.between == Between::ProcessKilled) {
      // Moves the kept part and its resume record to where a running download has them, so that
      // this case finds them there and no .partial file.
      ReplaceFile(partial, PlacedWorkFilePath(alice.folder.Text()));
      ReplaceFile(partial + ".resume", ResumeRecordPath(PlacedWorkFilePath(alice.folder.Text())));
    }
    if (c.between == Between::FileChanged) {
      // One flipped bit leaves the size as it was, so a size comparison alone would join the old
      // beginning to the new rest. The download must start again from 0.
      bytes[0] = static_cast<char>(bytes[0] ^ 1);
      WriteFileBytes(bob.Up("r.bin"), bytes);
    }
    if (c.between == Between::CapGrew) bob.engine->SetChunkCap(4 * kChunkSize);
    // Bob gives the abandoned transfer up as soon as the next request comes.
    std::size_t before = ChunkPlacesSent().size();
    alice.engine->SetTransferWindow(Engine::kDefaultWindow);
    const std::uint32_t requested = clock.TickCount();
    EXPECT_EQ(Download("r.bin"), DownloadOutcome::Complete);
    bob.engine->SetChunkCap(kChunkSize);
    // Not held by the abandoned transfer until its acknowledgements time out;
    // a chunk that comes late may cost one retransmit.
    EXPECT_LT(clock.TickCount() - requested, 2 * RetransmitTimer::kInitial);
    alice.engine->SetTransferWindow(1);

    EXPECT_TRUE(ReadFileBytes(alice.Down("r.bin")) == bytes);
    std::vector<ChunkPlace> places = ChunkPlacesSent();
    std::set<std::uint64_t> indices;
    std::string id = places.back().id;
    // Chunks the kept part is whole chunks of, so that they begin where it ends.
    const std::uint64_t chunk = c.between == Between::CapGrew ? kept.size() : kChunkSize;
    for (std::size_t i = before; i < places.size(); ++i) {
      // Bob may still send a chunk of the abandoned transfer after the count was taken, so the id
      // decides as well as the position.
      if (places[i].id != id) continue;
      indices.insert(places[i].index);
      EXPECT_EQ(places[i].start, c.between == Between::FileChanged ? 0 : kept.size());
      EXPECT_EQ(places[i].chunk, chunk);
    }
    const std::uint64_t first = c.between == Between::FileChanged ? 0 : kept.size() / chunk;
    EXPECT_EQ(*indices.begin(), first);
    // Chunks of the whole file, rounded up, less those already kept. With 2 chunks kept of 5
    // chunks and 3 bytes, 6 - 2 = 4 are sent. In the CapGrew case the chunk is twice as large, so
    // 3 - 1 = 2 are sent.
    EXPECT_EQ(indices.size(), (bytes.size() + chunk - 1) / chunk - first);
    EXPECT_FALSE(FileExists(partial));
    EXPECT_FALSE(FileExists(partial + ".resume"));
    EXPECT_FALSE(FileExists(PlacedWorkFilePath(alice.folder.Text())));
    alice.rows.TakeRows();
  }
  EXPECT_TRUE(boxes.Texts().empty());
}

// Bob's file changes after the first chunk has gone: what Alice joins is not
// the file Bob hashed, so his end mark fails her check.
TEST_F(TransferExtensionTest, AFileChangedWhileServedFailsTheAskersCheckAndTheOwnerSeesWhy) {
  const std::string bytes = RandomBytes(3 * kChunkSize + 1, 13);
  std::string changed = bytes;
  // The changed byte is the first of chunk 2, and the size stays the same.
  changed[2 * kChunkSize] = static_cast<char>(changed[2 * kChunkSize] ^ 1);
  WriteFileBytes(bob.Up("c.bin"), bytes);
  // With its time of change kept, the change is found only at the end.
  const auto hashedAt = std::filesystem::last_write_time(bob.Up("c.bin"));
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
    // The file is rewritten when chunk 0 goes out. Chunk 2 is read later because the window is set
    // to 1 below; a wider window could have read it before the change.
    if (place && place->index == 0) {
      WriteFileBytes(bob.Up("c.bin"), changed);
      std::filesystem::last_write_time(bob.Up("c.bin"), hashedAt);
    }
  };
  alice.engine->SetTransferWindow(1);
  bob.engine->StartPolling();

  EXPECT_EQ(Download("c.bin"), DownloadOutcome::Corrupt);

  EXPECT_FALSE(FileExists(alice.Down("c.bin")));
  std::vector<FakeMailNetwork::SentMail> data = SentBy(kBob, ExchangeKind::FileData);
  ASSERT_FALSE(data.empty());
  // The end mark carries the hash of the original bytes, while Alice has joined chunk 2 from the
  // changed file.
  EXPECT_EQ(data.back().headers,
            EndHeaders({ChunkPlacesSent()[0].id, bytes.size(), HashOf(bytes)}));
  std::vector<EventRow> rows;
  ASSERT_TRUE(network.WaitUntil([&] {
    // TakeRows hands over the rows gathered so far, so they are collected across the polls. Bob's
    // second row may come after Alice's download has already returned.
    for (EventRow& row : bob.rows.TakeRows()) rows.push_back(row);
    return rows.size() >= 2;
  }));
  EXPECT_EQ(rows, (std::vector<EventRow>{
                      {kAlice, Sjis("c.binのダウンロード要求がありました。")},
                      {kAlice, Sjis("c.binの送信中にファイルが変わったか読めなくなりました。相手"
                                    "は受け取れません。")}}));
  // The hook refers to locals of this test, so Bob's thread has to end before they do.
  bob.engine->Stop();
  EXPECT_TRUE(bob.engine->WaitForPollThread());
}

// Bob quits amid the transfer and comes back after Alice has asked again three times.
TEST_F(TransferExtensionTest, ASilentOwnerIsAskedAgainAtGrowingIntervalsAndTheDownloadGoesOn) {
  const std::string bytes = RandomBytes(6 * kChunkSize + 5, 21);
  WriteFileBytes(bob.Up("s.bin"), bytes);
  alice.engine->SetTransferWindow(1);
  std::atomic<bool> ownerGone = false;
  std::mutex mutex;
  std::vector<std::uint32_t> asked;  // Alice's requests, by the clock
  std::vector<bool> silentShown;     // whether her progress said so as she asked again
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.from == kAlice && mail.kind == ExchangeKind::FileRequest) {
      std::lock_guard lock(mutex);
      asked.push_back(clock.TickCount());
      silentShown.push_back(alice.rows.LatestProgress().peerSilent);
    }
    std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
    // Chunk 2 itself still goes out, so Alice ends up with three chunks. After Bob's return the
    // transfer starts at chunk 3 and this condition is not met again.
    if (mail.from == kBob && place && place->index == 2 && !ownerGone) {
      ownerGone = true;
      bob.engine->Stop();
    }
  };
  // Only Alice looks at her mailbox while Bob is away: her looks move the clock.
  network.onFetch = [&] {
    if (ownerGone) clock.Advance(500);
  };
  auto requests = [&] {
    std::lock_guard lock(mutex);
    return asked.size();
  };
  bob.engine->StartPolling();
  DownloadOutcome outcome = DownloadOutcome::Failed;
  const auto began = std::chrono::steady_clock::now();
  std::thread download([&] {
    outcome = Download("s.bin", [&] {
      // Measured in real time, since the fake clock could stand still if something hangs. It gives
      // the download thread an end, so the join below returns.
      return std::chrono::steady_clock::now() - began > std::chrono::seconds(30);
    });
  });
  // The first request and three repeats. The result is asserted only after the join, because
  // leaving the test with a joinable thread would terminate the program.
  const bool askedThrice = network.WaitUntil([&] { return requests() >= 4; });
  // The old engine is gone before a new one opens the same folder. The new one knows nothing of
  // the interrupted transfer, so its settings and peers are given again.
  bob.engine.reset();
  bob.engine = std::make_unique<Engine>(bob.folder.Text(), bobMail, bob.rows, clock);
  bob.engine->SetSettings({"127.0.0.1", "127.0.0.1", kBob, "bob", "bob-password"});
  bob.engine->SetChunkCap(kChunkSize);
  bob.engine->SetKnownPeers({kAlice});
  bob.rows.TakeRows();
  // Cleared before Bob polls again, so that Alice's looks stop moving the clock and do not bring
  // on a fifth request.
  ownerGone = false;
  bob.engine->StartPolling();
  download.join();
  ASSERT_TRUE(askedThrice);

  EXPECT_EQ(outcome, DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down("s.bin")) == bytes);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 4u);
    // Silent after twice the floor of the timeout, then twice as long each time.
    EXPECT_GE(asked[2] - asked[1], 2 * 2 * RetransmitTimer::kFloor);
    // The clock moves in steps of 500, so each measured gap is rounded to her looks; 1000 allows
    // for two of them. If the second gap were 8000, the third would have to be at least 15000.
    EXPECT_GE(asked[3] - asked[2], 2 * (asked[2] - asked[1]) - 1000);
    EXPECT_EQ(silentShown, (std::vector<bool>{false, true, true, true}));
  }
  // The last request is the one served, from the three chunks kept on.
  std::vector<ChunkPlace> places = ChunkPlacesSent();
  const std::string id = places.back().id;
  std::set<std::uint64_t> resent;
  for (const ChunkPlace& place : places) {
    if (place.id != id) continue;
    EXPECT_EQ(place.start, 3 * kChunkSize);
    resent.insert(place.index);
  }
  EXPECT_EQ(resent, (std::set<std::uint64_t>{3, 4, 5, 6}));
  std::vector<EventRow> aliceRows = alice.rows.TakeRows();
  EXPECT_EQ(
      std::count(aliceRows.begin(), aliceRows.end(),
                 EventRow{kBob, Sjis("相手から応答がないため、s.binの続きを改めて要求します。")}),
      1);
  bob.engine->Stop();
  EXPECT_TRUE(bob.engine->WaitForPollThread());
  EXPECT_EQ(bob.rows.TakeRows(),
            (std::vector<EventRow>{{kAlice, Sjis("s.binのダウンロード要求がありました。")}}))
      << "the requests asked again over are not served";
}

// Alice gives up after two chunks: an owner of the extension hears of it and stops at once.
TEST_F(TransferExtensionTest, ADownloadGivenUpTellsTheOwnerWhoStopsSending) {
  const std::string bytes = RandomBytes(6 * kChunkSize, 22);
  WriteFileBytes(bob.Up("g.bin"), bytes);
  alice.engine->SetTransferWindow(1);
  bob.engine->StartPolling();
  EXPECT_EQ(Download("g.bin", [&] { return SentBy(kAlice, ExchangeKind::FileRecv).size() >= 2; }),
            DownloadOutcome::Abandoned);
  std::vector<FakeMailNetwork::SentMail> recvs = SentBy(kAlice, ExchangeKind::FileRecv);
  ASSERT_FALSE(recvs.empty());
  const std::string id = ChunkPlacesSent().at(0).id;
  EXPECT_EQ(recvs.back().headers, CancelHeaders(id));
  EXPECT_EQ(recvs.back().body, "RECV");
  // Bob's own pauses move the clock: a transfer still running would send its
  // chunk in flight again within its first timeout.
  ASSERT_TRUE(network.WaitUntil(
      [&] { return network.Waiting(kBob, SubjectMarker(ExchangeKind::FileRecv)) == 0; }));
  // Counted once Bob has taken the cancel from his mailbox; the same count after two initial
  // timeouts shows that nothing was sent again.
  const std::size_t sent = SentBy(kBob, ExchangeKind::FileData).size();
  const std::uint32_t told = clock.TickCount();
  ASSERT_TRUE(
      network.WaitUntil([&] { return clock.TickCount() - told > 2 * RetransmitTimer::kInitial; }));
  EXPECT_EQ(SentBy(kBob, ExchangeKind::FileData).size(), sent);
  bob.engine->Stop();
  EXPECT_TRUE(bob.engine->WaitForPollThread());
}

// Alice's SMTP server is out of reach as she gives up: the cancel does not go.
// The owner's next chunk, taken by her poll, brings it again; Bob stops and his
// window would say that she cancelled.
TEST_F(TransferExtensionTest, ACancelLostInAnOutageGoesAgainWhenTheNextChunkComes) {
  const std::string bytes = RandomBytes(6 * kChunkSize, 23);
  WriteFileBytes(bob.Up("o.bin"), bytes);
  alice.engine->SetTransferWindow(1);
  std::atomic<int> cancelAttempts = 0;
  network.refuses = [&](const FakeMailNetwork::SentMail& mail) {
    // The counter comes last in the condition, so it counts cancels from Alice and no other mail.
    // The first attempt finds 0 and is refused; later ones go through.
    return mail.from == kAlice && ReadCancelledId(mail.headers) && cancelAttempts++ == 0;
  };
  bob.engine->StartPolling();
  EXPECT_EQ(Download("o.bin", [&] { return SentBy(kAlice, ExchangeKind::FileRecv).size() >= 2; }),
            DownloadOutcome::Abandoned);
  const std::string id = ChunkPlacesSent().at(0).id;
  // Giving up tries the cancel once and returns. Alice's polling starts only after this check, so
  // the next attempt must come from her poll.
  ASSERT_EQ(cancelAttempts, 1);
  alice.engine->StartPolling();
  ASSERT_TRUE(network.WaitUntil([&] {
    std::vector<FakeMailNetwork::SentMail> recvs = SentBy(kAlice, ExchangeKind::FileRecv);
    return !recvs.empty() && recvs.back().headers == CancelHeaders(id);
  })) << "the cancel never went";
  ASSERT_TRUE(network.WaitUntil([&] {
    std::vector<ServingNotice> servings = bob.rows.Servings();
    return !servings.empty() && servings.back().ended;
  }));
  EXPECT_TRUE(bob.rows.Servings().back().cancelled);
  const std::size_t sent = SentBy(kBob, ExchangeKind::FileData).size();
  const std::uint32_t told = clock.TickCount();
  ASSERT_TRUE(
      network.WaitUntil([&] { return clock.TickCount() - told > 2 * RetransmitTimer::kInitial; }));
  EXPECT_EQ(SentBy(kBob, ExchangeKind::FileData).size(), sent);
  // Bob may send more chunks before he reads the cancel, and this bounds how many cancels they can
  // draw: the refused one and kCancelSends more.
  EXPECT_LE(cancelAttempts, 1 + GivenUpTransfers::kCancelSends);
  alice.engine->Stop();
  bob.engine->Stop();
  // With both threads ended, nothing can add or take mails while the mailbox is counted.
  EXPECT_TRUE(alice.engine->WaitForPollThread());
  EXPECT_TRUE(bob.engine->WaitForPollThread());
  EXPECT_EQ(network.Waiting(kAlice, SubjectMarker(ExchangeKind::FileData)), 0)
      << "the chunks of the given-up transfer were taken";
}
