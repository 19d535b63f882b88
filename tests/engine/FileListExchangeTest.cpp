/*
 * Checks both halves of the file list exchange: the owner's engine answers a Request mail with a
 * FileInfo mail holding "world" and then name and size pairs, and the asker's engine turns that
 * body into its list. Tests of one half deliver the other side's mail by hand and run a single
 * PollRound, which handles it before returning. Tests of the whole exchange let both engines poll
 * in the background while RequestFileList blocks until the answer came, the wait gave up or the
 * engine stopped. Text is Shift_JIS inside the engine and JIS in the mail.
 */
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "CodePage.h"
#include "EngineParties.h"
#include "ExchangeBodies.h"
#include "FileBytes.h"
#include "JapaneseText.h"
#include "OfferedFiles.h"
#include "ThreadWait.h"

// The stranger learns nothing and the owner sees no row, but the mail is still removed, so later
// rounds do not meet it again.
TEST_F(EngineTest, RequestsFromUnknownSendersGetNoAnswer) {
  network.Deliver("mallory@quill.test", kBob, Marker(ExchangeKind::Request), "hello");
  bob.engine->PollRound();
  EXPECT_TRUE(bob.rows.TakeRows().empty());
  EXPECT_TRUE(network.Sent().empty());
  EXPECT_EQ(network.Waiting(kBob, Marker(ExchangeKind::Request)), 0) << "taken all the same";
}

// A known sender in other letter case is answered, with files of sub-folders
// listed by name after those of the top level, and sizes past 32 bits.
TEST_F(EngineTest, RequestsAreAnsweredWithNameAndSizeOfEveryOfferedFile) {
  WriteFileBytes(bob.Up("a.txt"), std::string(10, 'a'));
  WriteFileBytes(bob.Up(Sjis("sub/深い/日本語.txt")), "abc");
  WriteFileBytes(bob.Up("big.bin"), "");
  // Extends the empty file without writing its content. 3000000000 is above 2147483647, the most a
  // signed 32-bit number holds, so a size kept in one would come out wrong.
  ASSERT_EQ(truncate(SjisToUtf8(bob.Up("big.bin")).c_str(), 3000000000), 0);
  network.Deliver("Alice@Quill.TEST", kBob, Marker(ExchangeKind::Request), "anything");

  bob.engine->PollRound();

  EXPECT_EQ(
      bob.rows.TakeRows(),
      (std::vector<EventRow>{{"Alice@Quill.TEST", Sjis("ファイル要求リクエストがありました。")}}));
  std::vector<FakeMailNetwork::SentMail> sent = network.SentWith(ExchangeKind::FileInfo);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "Alice@Quill.TEST");
  const std::string& body = sent[0].body;
  ASSERT_EQ(body.rfind("world,", 0), 0u) << body;
  std::string tail = Sjis(",日本語.txt,3");
  // The file lies in sub/深い but is listed by its bare name. The order within the top level is left
  // open, so the other two entries are only searched for.
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << "sub-folder files come last";
  EXPECT_NE(body.find(",a.txt,10"), std::string::npos);
  EXPECT_NE(body.find(",big.bin,3000000000"), std::string::npos);
}

// The first token is dropped whatever it says, so "other,x,1" works like "world,x,1". A body
// without entries, even an empty one, still counts as a received list and clears the list of the
// case before.
TEST_F(EngineTest, FileInfoFromThePeerReplacesTheFileList) {
  struct Case {
    std::string body;
    StringArray list;
  };
  const Case cases[] = {
      {"world,a.txt,10", {"a.txt", "10"}},
      {"world", {}},
      {"", {}},
      {"other,x,1", {"x", "1"}},
      {"world,a,b.txt,5", {"a", "b.txt", "5"}},  // a comma in a name shifts the pairs
      {Sjis("world,日本語.txt,3"), {Sjis("日本語.txt"), "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    network.Deliver("BOB@quill.test", kAlice, Marker(ExchangeKind::FileInfo), SjisToJis(c.body));
    alice.engine->PollRound();
    EXPECT_TRUE(alice.engine->FileListReceived());
    EXPECT_EQ(alice.engine->FileList(), c.list);
  }
}

// A stranger's list changes nothing, whether it comes alone or ahead of the peer's. Of the peer's
// two lists in one round the first wins, and the unused mails are removed as well, so "second"
// cannot replace it a round later.
TEST_F(EngineTest, OnlyTheFirstFileInfoFromThePeerCounts) {
  network.Deliver("mallory@quill.test", kAlice, Marker(ExchangeKind::FileInfo), "world,evil,1");
  alice.engine->PollRound();
  EXPECT_FALSE(alice.engine->FileListReceived());
  EXPECT_TRUE(alice.engine->FileList().empty());

  network.Deliver("mallory@quill.test", kAlice, Marker(ExchangeKind::FileInfo), "world,evil,1");
  network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileInfo), "world,first,1");
  network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileInfo), "world,second,2");
  alice.engine->PollRound();
  EXPECT_EQ(alice.engine->FileList(), (StringArray{"first", "1"}));
  EXPECT_EQ(network.Waiting(kAlice, Marker(ExchangeKind::FileInfo)), 0);
}

// Both engines have to poll: Bob's to find the request and answer it, Alice's to take in the
// answer that the blocked call waits for. A name that is not listed has no size at all, which
// differs from a listed size of 0.
TEST_F(EngineTest, FileListRequestWaitsForTheAnswerOfThePollingOwner) {
  WriteFileBytes(bob.Up(Sjis("報告書.pdf")), "12345");
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  ThreadWait wait;
  EXPECT_EQ(alice.engine->RequestFileList(wait), FileListOutcome::Received);
  EXPECT_EQ(alice.engine->FileList(), (StringArray{Sjis("報告書.pdf"), "5"}));
  EXPECT_EQ(alice.engine->ListedSize(Sjis("報告書.pdf")), 5u);
  EXPECT_EQ(alice.engine->ListedSize("other"), std::nullopt);
  std::vector<FakeMailNetwork::SentMail> requests = network.SentWith(ExchangeKind::Request);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].to, kBob);
  EXPECT_EQ(requests[0].body, "hello");
}

// The condition turns true at its third look, so the request goes unanswered. Asking resets
// FileListReceived but keeps the old entries until a new list arrives. The second wait never gives
// up by itself, so that call returns only because the engine was stopped.
TEST_F(EngineTest, FileListRequestEndsWhenTheUserGivesUpOrTheEngineStops) {
  network.Deliver(kBob, kAlice, Marker(ExchangeKind::FileInfo), "world,old,1");
  alice.engine->PollRound();
  int looks = 0;
  ThreadWait givingUp([&] { return ++looks == 3; });
  EXPECT_EQ(alice.engine->RequestFileList(givingUp), FileListOutcome::NoAnswer);
  EXPECT_FALSE(alice.engine->FileListReceived());
  EXPECT_EQ(alice.engine->FileList(), (StringArray{"old", "1"})) << "the previous list stays";

  alice.engine->Stop();
  ThreadWait patient;
  EXPECT_EQ(alice.engine->RequestFileList(patient), FileListOutcome::NoAnswer);
}

// Told apart from a peer that does not answer: nobody was asked.
TEST_F(EngineTest, AFileListRequestTheServerNeverTookEndsAsNotSent) {
  // Every attempt to send fails, and the user gives up after the second failure. The outcome must
  // then be NotSent, where the same impatience after a request that went out gives NoAnswer.
  network.down = true;
  ThreadWait givingUp([&] { return network.FailedAttempts() >= 2; });
  EXPECT_EQ(alice.engine->RequestFileList(givingUp), FileListOutcome::NotSent);
  EXPECT_TRUE(network.SentWith(ExchangeKind::Request).empty());
}

// The program could never open such a file: "café.txt" would come back as "caf?.txt".
TEST_F(EngineTest, NamesShiftJisCannotHoldAreNotOffered) {
  // The names are written as raw UTF-8 paths, because Up() takes Shift_JIS, which cannot hold most
  // of them. The file in the folder café is left out for its folder's name alone. "what?.txt" has
  // a real question mark and must stay, so looking for "?" in the converted name would not do as
  // the test.
  const std::filesystem::path up = bob.folder.Path() / "Up";
  for (const char* name : {"café.txt", "memo📎.txt", "波〜線.txt", "caf\xE9-latin1.txt",
                           "café/inside.txt", "日本語.txt", "what?.txt"}) {
    WriteBytes(up / name, "x");
  }
  network.Deliver(kAlice, kBob, Marker(ExchangeKind::Request), "hello");

  bob.engine->PollRound();

  std::vector<FakeMailNetwork::SentMail> sent = network.SentWith(ExchangeKind::FileInfo);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, Sjis("world,what?.txt,1,日本語.txt,1"));
}

// A name reserved for chunk files in Up's top level is never offered; a list
// too large for one mail is cut between entries, and the owner is told.
TEST_F(EngineTest, AFileListTooLargeForOneMailIsCutWithARowAndReservedNamesAreLeftOut) {
  WriteFileBytes(bob.Up("0.tmp"), "reserved");
  const std::string longName(240, 'n');
  // Each entry takes more than the name and its two commas.
  const std::size_t fitting = kFileListWireLimit / (longName.size() + 2);
  // At most `fitting` entries can go into one mail, so at least 100 of these files have to be left
  // out.
  const std::size_t count = fitting + 100;
  for (std::size_t i = 0; i < count; ++i) {
    // The number in front keeps the long names apart, and the one byte in each file makes every
    // listed size "1".
    std::filesystem::path path = bob.folder.Path() / "Up" / "many" / (std::to_string(i) + longName);
    if (i == 0) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).put('x');
  }
  network.Deliver(kAlice, kBob, Marker(ExchangeKind::Request), "hello");

  bob.engine->PollRound();

  std::vector<FakeMailNetwork::SentMail> sent = network.SentWith(ExchangeKind::FileInfo);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0].body;
  // The limit applies to the JIS form that travels, not to the Shift_JIS text compared elsewhere.
  EXPECT_LE(SjisToJis(body).size(), kFileListWireLimit);
  EXPECT_EQ(body.find(",0.tmp,"), std::string::npos);
  StringArray tokens = FileListTokens(body);
  // An even number of tokens with "1" at every second place shows that the cut fell between
  // entries, not inside a name or between a name and its size.
  ASSERT_EQ(tokens.size() % 2, 0u);
  for (std::size_t i = 1; i < tokens.size(); i += 2) ASSERT_EQ(tokens[i], "1");
  // Derived from what was really listed, as the exact number that fits is not fixed here; the
  // owner's second row must name the same number.
  const std::size_t left = count - tokens.size() / 2;
  EXPECT_GT(left, 0u);
  EXPECT_EQ(bob.rows.TakeRows(),
            (std::vector<EventRow>{
                {kAlice, Sjis("ファイル要求リクエストがありました。")},
                {kAlice, Sjis(("ファイル一覧がメール1通に収まらないため、" + std::to_string(left) +
                               "個のファイルを載せませんでした。")
                                  .c_str())}}));
}

// Dates travel only between copies that both speak the extension; a plain copy
// on either side sees the very lines and bodies of the plain exchange, and the
// dates of an earlier list are gone.
TEST_F(EngineTest, AFileListBringsTheModificationTimesOnlyWhenBothSidesSpeakTheExtension) {
  const std::time_t older = 1798221840;  // 2026-12-25 18:04 UTC
  const std::time_t newer = older + 86400;
  for (auto [name, when] : {std::pair{"a.txt", older}, std::pair{"sub/報告書.pdf", newer}}) {
    WriteFileBytes(bob.Up(Sjis(name)), "xy");
    const timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(SjisToUtf8(bob.Up(Sjis(name))).c_str(), times), 0);
  }
  const std::string body = Sjis("world,a.txt,2,報告書.pdf,2");
  struct Case {
    const char* name;
    bool askerSpeaks;
    bool ownerSpeaks;
    FileDates dates;
  };
  // The case with dates runs first, so the two plain ones also prove that the dates of the earlier
  // list are cleared. The dates stand in the order of the list's entries.
  const Case cases[] = {
      {"both speak it", true, true, {older, newer}},
      {"a plain owner", true, false, {}},
      {"a plain asker", false, true, {}},
  };
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alice.SetExtensions(c.askerSpeaks);
    bob.SetExtensions(c.ownerSpeaks);
    int looks = 0;
    // Bounds the wait by the number of looks, so a lost answer fails the test instead of hanging
    // it.
    ThreadWait bounded([&] { return ++looks > 2000; });
    ASSERT_EQ(alice.engine->RequestFileList(bounded), FileListOutcome::Received);

    EXPECT_EQ(alice.engine->FileList(), FileListTokens(body));
    EXPECT_EQ(alice.engine->FileListDates(), c.dates);
    // The log keeps the mails of the earlier cases, so the last of each kind belongs to this one.
    const FakeMailNetwork::SentMail request = network.SentWith(ExchangeKind::Request).back();
    const FakeMailNetwork::SentMail info = network.SentWith(ExchangeKind::FileInfo).back();
    EXPECT_EQ(request.body, "hello");
    EXPECT_EQ(info.body, body) << "the body is the plain one either way";
    // The asker announces the extension in the request's headers, and the owner puts headers on
    // its answer only when it speaks the extension and was asked that way. An owner that speaks it
    // therefore still sends a plain answer to a plain asker.
    EXPECT_EQ(request.headers.empty(), !c.askerSpeaks);
    EXPECT_EQ(info.headers.empty(), c.dates.empty());
  }
}
