/*
 * Tests the sealing layer through whole engines on a fake mail network: trading and confirming
 * keys, sealed exchanges, and the refusal of forged, repeated, late or plain mails. A test sends
 * through one party or puts a mail into a mailbox by hand, lets the receiver poll, and compares
 * the event rows it then shows. TakeRows also clears the rows, so each comparison covers just what
 * happened since the last one, and leftovers must be drained first. Stamps come from the fixture's
 * `now`, which tests move to make mails old or clocks wrong.
 */
#include <sys/stat.h>

#include <algorithm>

#include "AddressBook.h"
#include "EngineTexts.h"
#include "IdentityKey.h"
#include "JapaneseText.h"
#include "KeyOfferBody.h"
#include "MailClient.h"
#include "PathUtil.h"
#include "SafetyNumber.h"
#include "SealFreshness.h"
#include "SealedMail.h"
#include "SealedParties.h"
#include "SealingTexts.h"
#include "TextUtil.h"
#include "ThreadWait.h"

namespace {

const std::string kCarol = "carol@quill.test";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Alice and Bob seal their exchanges; Carol's copy knows nothing of keys.
class SealingTest : public ::testing::Test {
 protected:
  // Network and clock come before the parties, which are built on them. Carol's engine is put on
  // the network directly, without a sealing layer between.
  FakeMailNetwork network;
  FakeClock clock;
  MessageBoxRecorder boxes;
  SealedParty alice{network, clock, kAlice};
  SealedParty bob{network, clock, kBob};
  Party carol{network, clock, kCarol};
  // The wall clock both copies stamp and judge their mails by.
  std::int64_t now = 1766700000000;

  void SetUp() override {
    // The callback reads `now` on each call, so a test that changes the value moves the clock of
    // both copies at once.
    alice.sealing.SetWallClock([this] { return now; });
    bob.sealing.SetWallClock([this] { return now; });
    // Alice knows Bob and Carol, but Bob's book holds only Alice. Carol is thus a stranger to Bob,
    // which the test of key offers relies on.
    alice.WriteBook({kBob, kCarol});
    bob.WriteBook({kAlice});
    alice.party.engine->SetPeerAddress(kBob);
    alice.party.engine->SetKnownPeers({kBob, kCarol});
    bob.party.engine->SetPeerAddress(kAlice);
    bob.party.engine->SetKnownPeers({kAlice});
    carol.engine->SetPeerAddress(kAlice);
    carol.engine->SetKnownPeers({kAlice});
  }

  // Leaves both sides with a confirmed key of the other, so that their exchanges are sealed from
  // here on, and drops the rows the trading caused.
  void ConfirmBoth() {
    ExchangeKeys(alice, bob);
    ConfirmKey(alice, bob);
    ConfirmKey(bob, alice);
    alice.party.rows.TakeRows();
    bob.party.rows.TakeRows();
  }

  // Keeps the order of sending, so back() is the sender's latest mail. It also includes key offers
  // and their answers.
  std::vector<FakeMailNetwork::SentMail> SentBy(const std::string& from) const {
    std::vector<FakeMailNetwork::SentMail> mails;
    for (const auto& mail : network.Sent()) {
      if (mail.from == from) mails.push_back(mail);
    }
    return mails;
  }

  DownloadOutcome Download(const std::string& name) {
    alice.party.engine->SetSelectedFileName(name);
    // A bound for a download that never ends, not a measure of time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ThreadWait wait([limit] { return std::chrono::steady_clock::now() > limit; });
    return alice.party.engine->Download(wait);
  }

  // The address in these rows is the sender a mail claims, which a dropped mail has not proved.
  EventRow Dropped(const std::string& claimed) const { return {claimed, kSealDroppedText}; }
  EventRow Repeated(const std::string& claimed) const { return {claimed, kSealRepeatedText}; }

  // The copy started again, with the fixture's wall clock and peers.
  std::unique_ptr<RestartedParty> Restart(const SealedParty& before, const std::string& peer) {
    // The new copy works in the folder of `before`, so that party must stay alive beside it.
    auto again = std::make_unique<RestartedParty>(network, clock, before);
    // Without this the copy would not follow `now`, and its stamps would not fit those of the
    // other party.
    again->sealing.SetWallClock([this] { return now; });
    again->party.engine->SetPeerAddress(peer);
    again->party.engine->SetKnownPeers({peer});
    return again;
  }

  // Delivers a mail as it was sent, once more.
  void DeliverAgain(const FakeMailNetwork::SentMail& mail) {
    // Goes straight into the mailbox with the old body and headers. The sender's sealing layer is
    // not involved, so the seal and its stamp stay the same.
    network.Deliver(mail.from, mail.to, SubjectMarker(mail.kind), mail.body, mail.headers);
  }

  // Takes the waiting mails of the kind out of the mailbox unread.
  void TakeOut(const std::string& address, ExchangeKind kind) {
    // Borrows Alice's settings for another mailbox. The fetch goes to the network itself, past the
    // sealing layers, so no stamp is recorded as taken.
    MailSettings account = alice.party.engine->Settings();
    account.email = account.user = address;
    MailsByKind mails;
    const std::stop_token never;  // a token nobody stops
    ASSERT_TRUE(network.FetchMails(account, {kind}, mails, never).ok);
  }
};

TEST_F(SealingTest, OffersAreAnsweredAndBothSidesShowTheSameSafetyNumber) {
  ExchangeKeys(alice, bob);
  std::optional<PeerKey> atAlice = alice.KeyOf(kBob);
  std::optional<PeerKey> atBob = bob.KeyOf(kAlice);
  ASSERT_TRUE(atAlice && atBob);
  EXPECT_EQ(atAlice->state, PeerKey::State::Unconfirmed);
  EXPECT_EQ(atBob->state, PeerKey::State::Unconfirmed);
  EXPECT_TRUE(atAlice->key == bob.Own());
  EXPECT_TRUE(atBob->key == alice.Own());
  // One number is worked out here and expected in the rows of both sides, although each side
  // computes its own.
  const std::string number = SafetyNumber(alice.Own(), kAlice, bob.Own(), kBob);
  EXPECT_EQ(
      bob.party.rows.TakeRows(),
      (std::vector<EventRow>{{kAlice, GetString(kKeyReceivedFormat.c_str(), number.c_str())}}));
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, GetString(kKeyReceivedFormat.c_str(), number.c_str())}}));
  // An answer is not answered: one offer, one answer.
  EXPECT_EQ(network.SentWith(ExchangeKind::KeyOffer).size(), 2u);

  // Unconfirmed keys change nothing: the exchange stays plain.
  alice.party.engine->SendChatLine("still plain");
  // The body on the network is the typed line itself, with no seal around it.
  EXPECT_EQ(SentBy(kAlice).back().kind, ExchangeKind::Chat);
  EXPECT_EQ(SentBy(kAlice).back().body, "still plain");
  bob.party.engine->PollRound();
  EXPECT_EQ(bob.party.rows.TakeRows(), (std::vector<EventRow>{{kAlice, "still plain"}}));

  // An offer from an address that is not in the address book is neither stored nor answered.
  const std::size_t offers = network.SentWith(ExchangeKind::KeyOffer).size();
  // The body is a copy of Alice's real offer, so the sender's address is the only thing that can
  // be wrong with it.
  network.Deliver(kCarol, kBob, SubjectMarker(ExchangeKind::KeyOffer),
                  network.SentWith(ExchangeKind::KeyOffer)[0].body);
  bob.party.engine->PollRound();
  EXPECT_EQ(network.SentWith(ExchangeKind::KeyOffer).size(), offers);
  EXPECT_FALSE(bob.KeyOf(kCarol));
}

TEST_F(SealingTest, ConfirmedPeersChatAndDownloadWithNothingReadableOnTheWire) {
  ConfirmBoth();
  // Holds multibyte characters, a line break and a line that begins with a dot, which SMTP treats
  // specially; all of it has to come back unchanged.
  const std::string line = Sjis("秘密の話です。\r\n.点で始まる行");
  alice.party.engine->SendChatLine(line);
  bob.party.engine->PollRound();
  EXPECT_EQ(bob.party.rows.TakeRows(), (std::vector<EventRow>{{kAlice, line}}));

  const std::string name = Sjis("機密の資料.bin");
  // Three chunks: two full ones and a last one of 1000 bytes.
  const std::string bytes = RandomBytes(2 * kChunkSize + 1000, 5);
  WriteFileBytes(bob.party.Up(name), bytes);
  ThreadWait listWait([] { return false; });
  // From here on the engines poll by themselves, so that Bob answers the requests while Alice
  // waits in them.
  alice.party.engine->StartPolling();
  bob.party.engine->StartPolling();
  ASSERT_EQ(alice.party.engine->RequestFileList(listWait), FileListOutcome::Received);
  EXPECT_EQ(alice.party.engine->FileList(), (StringArray{name, std::to_string(bytes.size())}));
  EXPECT_EQ(alice.party.engine->FileListDates(), FileDates{GetFileModifiedTime(bob.party.Up(name))})
      << "the dates come inside the seal";
  EXPECT_EQ(Download(name), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.party.Down(name)) == bytes);

  // The first 57 bytes of the second chunk as 76 base64 characters, a text that a chunk sent in
  // plain would contain.
  const std::string chunkLine = Base64Text(bytes.substr(kChunkSize, 57));
  int sealed = 0;
  for (const auto& mail : network.Sent()) {
    // The offers were traded before any key was confirmed and so went in clear.
    if (mail.kind == ExchangeKind::KeyOffer) continue;
    SCOPED_TRACE(SubjectMarker(mail.kind));
    // The transfer extension's lines travel inside the seal: only the mark stays
    // in clear, after a chunk's MIME lines.
    MailHeaders inClear = IsChunkMail(mail) ? ChunkMimeHeaders() : MailHeaders{};
    inClear.push_back({kSealedHeaderName, "1"});
    EXPECT_EQ(mail.headers, inClear);
    // The sealed body must need no conversion on the way, since a seal that is changed no longer
    // opens.
    EXPECT_TRUE(BodyOnWire(mail.kind, mail.body) == mail.body) << "goes on the wire as it is";
    for (const std::string& secret : {SjisToJis(line), SjisToJis(name), name, chunkLine}) {
      EXPECT_FALSE(Contains(mail.body, secret));
    }
    // Short words could turn up by chance in the base64 of a large seal.
    if (mail.body.size() < 1000) {
      EXPECT_FALSE(Contains(mail.body, "hello"));
      EXPECT_FALSE(Contains(mail.body, "RECV"));
    }
    ++sealed;
  }
  // Chat, Request, FileInfo, FileRequest, three chunks and the end mark with
  // their receipts; the transfer extension may send a part again.
  EXPECT_GE(sealed, 12);
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(SealingTest, ForgedPlainRepeatedAndReflectedMailsAreDroppedAndReportedOnce) {
  ConfirmBoth();
  bob.party.engine->SendChatLine("genuine");
  // Taken down before Alice polls, so the test can later deliver this mail again and under another
  // marker.
  const auto genuine = SentBy(kBob).back();
  alice.party.engine->SendChatLine("ours");
  const auto ours = SentBy(kAlice).back();
  alice.party.engine->PollRound();
  // Her own line comes first because sending shows it at once, while Bob's arrives with the poll.
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{{kAlice, "ours"}, {kBob, "genuine"}}));
  bob.party.engine->PollRound();
  bob.party.rows.TakeRows();

  const std::string chat = SubjectMarker(ExchangeKind::Chat);
  // Five bad mails follow: one in clear, one with a body that is no seal, a repeat, one of Alice's
  // own reflected, and one under the wrong marker. They lead to two rows only, one for dropped
  // mails and one for the repeat.
  network.Deliver(kBob, kAlice, chat, "forged in clear");
  network.Deliver(kBob, kAlice, chat + kSealedHeaderLine, "bm90IGEgc2VhbA==");
  // The same mail again, and Alice's own sent back.
  DeliverAgain(genuine);
  network.Deliver(kBob, kAlice, chat, ours.body, ours.headers);
  // Sealed by Bob for Alice, but as a chat under another kind's marker.
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileInfo), genuine.body,
                  genuine.headers);
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{Dropped(kBob), {kBob, kSealRepeatedText}}));
  // The chat under the FileInfo marker was not read as a file list. The marker is part of the
  // sealed content, so the two can be compared.
  EXPECT_TRUE(alice.party.engine->FileList().empty());

  // A forged request for a file is not served; forged chunks do not become part of a download.
  WriteFileBytes(bob.party.Up("offered.bin"), RandomBytes(kChunkSize + 10, 9));
  // The file exists at Bob, so a refusal cannot come from a missing file.
  network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::FileRequest), "offered.bin");
  bob.party.engine->PollRound();
  EXPECT_EQ(bob.party.rows.TakeRows(), (std::vector<EventRow>{Dropped(kAlice)}));
  // No chunk has been sent by anybody, so the forged request started no transfer.
  EXPECT_TRUE(std::ranges::none_of(network.SentWith(ExchangeKind::FileData), IsChunkMail));

  const std::string bytes = RandomBytes(2 * kChunkSize + 5, 11);
  WriteFileBytes(bob.party.Up("real.bin"), bytes);
  int forged = 0;
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    // The count goes up only for a FileData mail from Bob, because the conditions before it end
    // the test early. His first such mail sets off the forgeries and the later ones return here.
    if (mail.from != kBob || mail.kind != ExchangeKind::FileData || forged++ > 0) {
      return;
    }
    network.DeliverChunk(kBob, kAlice, Base64Text(RandomBytes(kChunkSize, 1)));
    // An empty FileData mail is the end mark and would cut the download short if it were taken.
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), "");
  };
  bob.party.engine->StartPolling();
  EXPECT_EQ(Download("real.bin"), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.party.Down("real.bin")) == bytes);
  // Just the end of the download is shown. The forged parts add no row, since dropped mails under
  // Bob's address were already reported in this run.
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, std::string("real.bin") + kDownloadEndedText}}));
}

TEST_F(SealingTest, AChangedKeyIsRefusedUntilConfirmedAgain) {
  ConfirmBoth();
  // Bob's copy lost its key and starts again with a key pair of its own making.
  TempFolder fresh;
  // Shares Bob's address book, where Alice is confirmed, but keeps its keys in an empty folder. It
  // therefore makes a new pair and still seals to Alice.
  SealingTransport reborn(network, AddressBook::At(bob.Book()), fresh.Text());
  Party newBob(reborn, clock, kBob);
  newBob.engine->SetPeerAddress(kAlice);
  const std::stop_token never;  // a token nobody stops
  // Its offer goes sealed to the confirmed Alice, under a pair she does not know.
  ASSERT_TRUE(reborn.OfferKey(newBob.engine->Settings(), kAlice, never).ok);
  alice.party.engine->PollRound();
  // Alice holds only Bob's old key, and a mail sealed by another pair does not open with it. The
  // offer inside stays unread, so no new key is noted.
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{Dropped(kBob)}));
  EXPECT_FALSE(alice.KeyOf(kBob)->newKey);

  // Allowed plain, it goes in clear: to Alice a claim like anybody's.
  ASSERT_TRUE(SetPlainAllowed(bob.Book(), kAlice, true));
  ASSERT_TRUE(reborn.OfferKey(newBob.engine->Settings(), kAlice, never).ok);
  alice.party.engine->PollRound();
  // Worked out from the new copy's key, this is the number that Alice has to see and later
  // confirm.
  const std::string number =
      SafetyNumber(alice.Own(), kAlice, reborn.Identity(kBob)->publicKey, kBob);
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, GetString(kKeyClaimedFormat.c_str(), number.c_str())}}));
  EXPECT_TRUE(boxes.Entries().empty()) << "no box holds the poll thread";
  std::optional<PeerKey> entry = alice.KeyOf(kBob);
  ASSERT_TRUE(entry && entry->newKey);
  // Records that the new key came in clear, with nothing from the old key to back it.
  EXPECT_FALSE(entry->newKeySealed);
  EXPECT_EQ(entry->state, PeerKey::State::Confirmed);
  EXPECT_TRUE(entry->key == bob.Own()) << "the old key stays in use";

  // Until Alice confirms, nothing of the new copy is taken, and Alice still seals to the old key.
  newBob.engine->SendChatLine("plain from the new copy");
  alice.party.engine->PollRound();
  EXPECT_TRUE(alice.party.rows.TakeRows().empty());
  // The number of the key in use is no answer to the question of the new one, and it leaves the
  // entry as it was.
  EXPECT_EQ(ConfirmPeerKey(alice.Book(), kBob, alice.Own(), kAlice,
                           SafetyNumber(alice.Own(), kAlice, bob.Own(), kBob)),
            KeyConfirmation::WrongNumber);

  ASSERT_EQ(ConfirmPeerKey(alice.Book(), kBob, alice.Own(), kAlice, number),
            KeyConfirmation::Confirmed);
  // Plain mails have to be forbidden again, or the next line would go in clear and be dropped.
  ASSERT_TRUE(SetPlainAllowed(bob.Book(), kAlice, false));
  // Sealed with the new pair, this opens because Alice's confirmation has just put the new key in
  // place of the old.
  newBob.engine->SendChatLine("confirmed again");
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{{kBob, "confirmed again"}}));
}

TEST_F(SealingTest, OffersInClearForAConfirmedPeerAreNotedAndAnsweredOncePerKeyAndChangeNothing) {
  ConfirmBoth();
  const std::string offerMarker = SubjectMarker(ExchangeKind::KeyOffer);
  // Counts Alice's offers to Bob. Her first offer in ConfirmBoth is among them, so the test
  // compares with the count before and not with zero.
  auto answersToBob = [&] {
    std::size_t answers = 0;
    for (const auto& mail : SentBy(kAlice))
      answers += mail.to == kBob && mail.kind == ExchangeKind::KeyOffer;
    return answers;
  };
  const std::size_t answersBefore = answersToBob();
  // A stranger mails offers of its own key with Bob's address, again and again.
  IdentityKey mallory;
  // A real key pair, made in a file of its own beside Alice's key; the offers need only its public
  // half.
  ASSERT_TRUE(ReadOrCreateIdentityKey(alice.home.Text() + "/mallory.key", mallory));
  const std::string forged = KeyOfferText({false, mallory.publicKey});
  // Five equal offers in each of two rounds: repeats within a round and across rounds must
  // together give one row and one answer.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5; ++i) network.Deliver(kBob, kAlice, offerMarker, forged);
    alice.party.engine->PollRound();
  }
  const std::string number = SafetyNumber(alice.Own(), kAlice, mallory.publicKey, kBob);
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, GetString(kKeyClaimedFormat.c_str(), number.c_str())}}));
  EXPECT_TRUE(boxes.Entries().empty());
  // The answer is for the address and not for the stranger's key: one more mail for ten offers.
  EXPECT_EQ(answersToBob(), answersBefore + 1);
  // The one answer goes to the real Bob sealed, like every exchange with him.
  EXPECT_EQ(SentBy(kAlice).back().headers, (MailHeaders{{kSealedHeaderName, "1"}}));

  // Bob's old key offered in clear is what anybody can copy: the claim stays.
  network.Deliver(kBob, kAlice, offerMarker, KeyOfferText({false, bob.Own()}));
  // Further keys are not kept, and noted once.
  for (unsigned char byte = 1; byte <= 20; ++byte) {
    PublicKey other;
    other.fill(byte);
    network.Deliver(kBob, kAlice, offerMarker, KeyOfferText({false, other}));
  }
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{{kBob, kKeyNotKeptText}}));
  EXPECT_EQ(answersToBob(), answersBefore + 1);
  std::optional<PeerKey> entry = alice.KeyOf(kBob);
  ASSERT_TRUE(entry && entry->newKey);
  // The first claim is still the one noted, and the key in use has not moved.
  EXPECT_TRUE(*entry->newKey == mallory.publicKey);
  EXPECT_TRUE(entry->key == bob.Own());

  // The chat goes on sealed under the confirmed key all along.
  bob.party.engine->SendChatLine("still here");
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{{kBob, "still here"}}));

  // Bob himself offers his key again: sealed, it withdraws the claim.
  const std::stop_token never;  // a token nobody stops
  // Bob has confirmed Alice, so his offer goes out sealed. That proves it comes from the holder of
  // the key in use, which the copy in clear above could not.
  ASSERT_TRUE(bob.sealing.OfferKey(bob.party.engine->Settings(), kAlice, never).ok);
  EXPECT_EQ(SentBy(kBob).back().headers, (MailHeaders{{kSealedHeaderName, "1"}}));
  alice.party.engine->PollRound();
  EXPECT_TRUE(alice.party.rows.TakeRows().empty());
  // With the key in use offered under its own seal, the claim of another key is gone from the
  // entry.
  EXPECT_FALSE(alice.KeyOf(kBob)->newKey);
  EXPECT_EQ(answersToBob(), answersBefore + 1) << "a key held already is not answered";
}

TEST_F(SealingTest, ANewKeyAnnouncedUnderTheConfirmedOneIsRecognised) {
  ConfirmBoth();
  IdentityKey next;
  // Stored under another name, so Bob's own copy keeps using the old pair.
  ASSERT_TRUE(ReadOrCreateIdentityKey(bob.home.Text() + "/next.key", next));
  // What a copy sends that rotates its key: the new key, sealed by the old pair.
  SealedContent content{kBob,
                        kAlice,
                        SubjectMarker(ExchangeKind::KeyOffer),
                        {},
                        KeyOfferText({false, next.publicKey}),
                        now + 1};
  // Sealed for Alice's public key with Bob's present pair. The content carries sender, receiver,
  // marker, headers, body and stamp, so Alice can check the clear parts of the mail against it.
  std::optional<std::string> sealed = SealBody(content, alice.Own(), *bob.sealing.Identity(kBob));
  ASSERT_TRUE(sealed);
  // A stranger's claim came first; the announcement replaces it.
  PublicKey claimed;
  // Any 32 equal or unequal bytes will do as a claimed key here, because nothing is ever sealed
  // with it.
  claimed.fill(7);
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::KeyOffer),
                  KeyOfferText({false, claimed}));
  alice.party.engine->PollRound();
  alice.party.rows.TakeRows();
  // The sealed mark is added after the subject as a header line of its own; it tells the receiver
  // to open the body.
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::KeyOffer) + kSealedHeaderLine, *sealed);
  alice.party.engine->PollRound();
  const std::string number = SafetyNumber(alice.Own(), kAlice, next.publicKey, kBob);
  // An announcement under the confirmed key gets another text than a claim in clear, though it
  // also asks for a new number to be confirmed.
  EXPECT_EQ(
      alice.party.rows.TakeRows(),
      (std::vector<EventRow>{{kBob, GetString(kKeyAnnouncedFormat.c_str(), number.c_str())}}));
  std::optional<PeerKey> entry = alice.KeyOf(kBob);
  ASSERT_TRUE(entry && entry->newKey);
  EXPECT_TRUE(*entry->newKey == next.publicKey);
  // This mark is what sets the announced key above a claim in clear.
  EXPECT_TRUE(entry->newKeySealed);

  // The same seal put back, and a claim in clear, change nothing.
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::KeyOffer) + kSealedHeaderLine, *sealed);
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::KeyOffer),
                  KeyOfferText({false, claimed}));
  alice.party.engine->PollRound();
  // The repeated seal is not taken a second time, and a claim in clear does not push out a key
  // announced under a seal.
  EXPECT_TRUE(*alice.KeyOf(kBob)->newKey == next.publicKey);
  EXPECT_TRUE(boxes.Entries().empty());
}

TEST_F(SealingTest, BeforeConfirmationASecondKeyIsKeptBesideTheFirstAndConfirmingPicksOne) {
  ExchangeKeys(alice, bob);
  alice.party.rows.TakeRows();
  IdentityKey mallory;
  ASSERT_TRUE(ReadOrCreateIdentityKey(alice.home.Text() + "/mallory.key", mallory));
  // Three equal offers, of which only the first is news.
  for (int i = 0; i < 3; ++i) {
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::KeyOffer),
                    KeyOfferText({false, mallory.publicKey}));
  }
  alice.party.engine->PollRound();
  const std::string forgedNumber = SafetyNumber(alice.Own(), kAlice, mallory.publicKey, kBob);
  EXPECT_EQ(
      alice.party.rows.TakeRows(),
      (std::vector<EventRow>{{kBob, GetString(kSecondKeyFormat.c_str(), forgedNumber.c_str())}}));
  std::optional<PeerKey> entry = alice.KeyOf(kBob);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, PeerKey::State::Unconfirmed);
  // The key held first stays first and the later one follows. Until one is confirmed, both are
  // open to choice.
  EXPECT_EQ(entry->KeysToConfirm(), (std::vector<PublicKey>{bob.Own(), mallory.publicKey}));

  // Bob's own key offered again is held already: neither noted nor answered.
  const std::size_t sent = network.Sent().size();
  // The direction is turned round: Bob offers and Alice polls. The total of mails grows by one,
  // Bob's offer, so Alice has sent no answer.
  ExchangeKeys(bob, alice);
  EXPECT_TRUE(alice.party.rows.TakeRows().empty());
  EXPECT_EQ(network.Sent().size(), sent + 1);

  // The number Bob shows picks his key; the other one is forgotten.
  ConfirmKey(alice, bob);
  entry = alice.KeyOf(kBob);
  EXPECT_EQ(entry->state, PeerKey::State::Confirmed);
  EXPECT_TRUE(entry->key == bob.Own());
  EXPECT_FALSE(entry->newKey);
}

TEST_F(SealingTest, ASealedMailUnderAKeyNotYetConfirmedHereIsTakenAndMarked) {
  ExchangeKeys(alice, bob);
  // Only one side confirms. Alice now seals her mails while Bob still holds her key as
  // unconfirmed.
  ConfirmKey(alice, bob);
  alice.party.rows.TakeRows();
  bob.party.rows.TakeRows();
  alice.party.engine->SendChatLine("sealed first");
  alice.party.engine->SendChatLine("sealed second");
  EXPECT_EQ(SentBy(kAlice).back().headers, (MailHeaders{{kSealedHeaderName, "1"}}));
  bob.party.engine->PollRound();
  // The note about the unconfirmed key stands once, ahead of the first line, and the second line
  // follows without it.
  EXPECT_EQ(bob.party.rows.TakeRows(), (std::vector<EventRow>{{kAlice, kSealedUnderUnconfirmedText},
                                                              {kAlice, "sealed first"},
                                                              {kAlice, "sealed second"}}));
  // A seal that does not open with the stored key is still dropped.
  IdentityKey mallory;
  ASSERT_TRUE(ReadOrCreateIdentityKey(bob.home.Text() + "/mallory.key", mallory));
  // Addresses, marker and stamp are all in order, so the wrong key pair is the one thing left that
  // can make Bob refuse this mail.
  SealedContent content{kAlice, kBob, SubjectMarker(ExchangeKind::Chat), {}, "forged", now + 1};
  network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::Chat) + kSealedHeaderLine,
                  *SealBody(content, bob.Own(), mallory));
  bob.party.engine->PollRound();
  // For an unconfirmed key the row has a text of its own, different from that for a confirmed
  // peer.
  EXPECT_EQ(bob.party.rows.TakeRows(),
            (std::vector<EventRow>{{kAlice, kSealedFromUnconfirmedText}}));
}

TEST_F(SealingTest, PeersWithoutKeysExchangeByteForByteAsBefore) {
  ConfirmBoth();
  // Carol stands in Alice's book without a key, so the sealing set up with Bob must not touch the
  // mails to her.
  alice.party.engine->SetPeerAddress(kCarol);
  const std::string line = Sjis("鍵のない相手へ");
  alice.party.engine->SendChatLine(line);
  // Both lines are sent before anybody polls. Each side therefore shows its own line first and the
  // other's second, as the comparisons below expect.
  carol.engine->SendChatLine(Sjis("鍵のない返事"));
  const auto toCarol = SentBy(kAlice).back();
  EXPECT_EQ(toCarol.kind, ExchangeKind::Chat);
  EXPECT_EQ(toCarol.body, line);
  carol.engine->PollRound();
  alice.party.engine->PollRound();
  EXPECT_EQ(carol.rows.TakeRows(),
            (std::vector<EventRow>{{kCarol, Sjis("鍵のない返事")}, {kAlice, line}}));
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{{kAlice, line}, {kCarol, Sjis("鍵のない返事")}}));

  // Carol downloads from Alice in plain: the file list and the chunks as before.
  const std::string bytes = RandomBytes(kChunkSize + 3, 3);
  WriteFileBytes(alice.party.Up("plain.bin"), bytes);
  alice.party.engine->StartPolling();
  carol.engine->StartPolling();
  ThreadWait wait([] { return false; });
  ASSERT_EQ(carol.engine->RequestFileList(wait), FileListOutcome::Received);
  carol.engine->SetSelectedFileName("plain.bin");
  EXPECT_EQ(carol.engine->Download(wait), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(carol.Down("plain.bin")) == bytes);
  // Covers the chat line as well as the file list, chunks and end mark that went to Carol.
  for (const auto& mail : SentBy(kAlice)) {
    if (mail.to != kCarol) continue;
    EXPECT_FALSE(FindHeader(mail.headers, kSealedHeaderName)) << SubjectMarker(mail.kind);
  }
  // The last mail of the transfer is the end mark: a FileData mail that is no chunk and has an
  // empty body.
  EXPECT_EQ(SentBy(kAlice).back().kind, ExchangeKind::FileData);
  EXPECT_FALSE(IsChunkMail(SentBy(kAlice).back()));
  EXPECT_EQ(SentBy(kAlice).back().body, "");
}

TEST_F(SealingTest, PlainExchangesWithAConfirmedPeerOnlyWhenAllowed) {
  ConfirmBoth();
  // The permission is written to Alice's book only, so from here on the two sides judge plain
  // mails differently.
  ASSERT_TRUE(SetPlainAllowed(alice.Book(), kBob, true));
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "plain again");
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{{kBob, "plain again"}}));
  // The permission works in both directions: Alice takes plain mails from Bob and also writes to
  // him in plain.
  alice.party.engine->SendChatLine("to bob in plain");
  EXPECT_EQ(SentBy(kAlice).back().kind, ExchangeKind::Chat);
  alice.party.rows.TakeRows();
  // Bob has not allowed it: Alice's plain line is dropped there.
  bob.party.engine->PollRound();
  EXPECT_EQ(bob.party.rows.TakeRows(), (std::vector<EventRow>{Dropped(kAlice)}));

  // Confirming the key again guards the peer again.
  ConfirmKey(alice, bob);
  EXPECT_FALSE(alice.KeyOf(kBob)->allowPlain);
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "plain once more");
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{Dropped(kBob)}));
}

TEST_F(SealingTest, AnOpenedMailCarriesOnlyWhatTheSealVouchesFor) {
  ConfirmBoth();
  // Moves the clock before sending and again after it, so the time of sending differs from the
  // time the mail is fetched.
  now += 60'000;
  const std::int64_t sentAt = now;
  bob.party.engine->SendChatLine("genuine");
  now += 5'000;
  const auto genuine = SentBy(kBob).back();
  // Two mails now wait with the same body, the genuine one and a copy with a foreign header line.
  // Only one may come out, and without that line.
  network.Deliver(kBob, kAlice, SubjectMarker(genuine.kind) + "\r\nX-Quillcourier-Chunk: 9",
                  genuine.body);
  MailsByKind mails;
  const std::stop_token never;  // a token nobody stops
  // Asks the sealing layer directly to see the mails just as the engine would receive them.
  ASSERT_TRUE(
      alice.sealing.FetchMails(alice.party.engine->Settings(), {ExchangeKind::Chat}, mails, never)
          .ok);
  // The sizes are checked before the access below, because operator[] on a map adds an empty entry
  // for a kind that is not there, and index 0 would then be out of range.
  ASSERT_EQ(mails.size(), 1u);
  ASSERT_EQ(mails[ExchangeKind::Chat].size(), 1u);
  const ExchangeMail& opened = mails[ExchangeKind::Chat][0];
  EXPECT_EQ(opened.from, kBob);
  EXPECT_EQ(opened.body, "genuine");
  EXPECT_EQ(opened.sent, sentAt);  // the seal's stamp: the sender's clock
  EXPECT_FALSE(FindHeader(opened.headers, "X-Quillcourier-Chunk"));
}

TEST_F(SealingTest, AMailSentAgainAfterARestartIsDroppedWithOneRowAndNewOnesStillCome) {
  ConfirmBoth();
  bob.party.engine->SendChatLine("once only");
  const auto line = SentBy(kBob).back();
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{{kBob, "once only"}}));

  // The new copy shares only files with the old one. It can refuse the line below only if the
  // stamps taken before were stored outside the memory of the run.
  auto again = Restart(alice, kBob);
  DeliverAgain(line);
  DeliverAgain(line);
  bob.party.engine->SendChatLine("a new line");
  again->party.engine->PollRound();
  // Two repeats make one row, and the new line sent after them still gets through.
  EXPECT_EQ(again->party.rows.TakeRows(),
            (std::vector<EventRow>{Repeated(kBob), {kBob, "a new line"}}));
  DeliverAgain(line);
  again->party.engine->PollRound();
  EXPECT_TRUE(again->party.rows.TakeRows().empty()) << "one row per peer and run";
}

TEST_F(SealingTest, MailsOfOneExchangeComeInAnyOrderButNotTooOldNorInTheFirstFormat) {
  ConfirmBoth();
  for (const char* line : {"one", "two", "three"}) bob.party.engine->SendChatLine(line);
  // Removes the three lines before Alice has seen them. Had she taken them, each delivery below
  // would be a repeat.
  TakeOut(kAlice, ExchangeKind::Chat);
  const auto sent = SentBy(kBob);
  // Walks back over the last three mails, so they arrive as three, two, one. Earlier mails of Bob,
  // such as his key answer, are left out.
  for (auto mail = sent.rbegin(); mail != sent.rbegin() + 3; ++mail) DeliverAgain(*mail);
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, "three"}, {kBob, "two"}, {kBob, "one"}}));

  // Sent before the lifetime of sealed mails, taken after it.
  bob.party.engine->SendChatLine("too late");
  // One minute past the lifetime. Such a late mail is reported with the same text as a repeat.
  now += kSealedMailLifetime + 60 * 1000;
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{Repeated(kBob)}));

  // Sealed as copies without stamps seal.
  const SealedContent first{kBob, kAlice, SubjectMarker(ExchangeKind::Chat), {}, "no stamp", {}};
  // The last field of the content is empty, so the seal opens but there is no stamp to judge. The
  // mail is refused with a row of its own.
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat) + kSealedHeaderLine,
                  *SealBody(first, alice.Own(), *bob.sealing.Identity(kBob)));
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{{kBob, kSealOldFormatText}}));
  // Neither refusal blocks the peer: a mail with a current stamp is taken afterwards.
  bob.party.engine->SendChatLine("stamped");
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(), (std::vector<EventRow>{{kBob, "stamped"}}));
}

TEST_F(SealingTest, StampsGoOnRisingAfterARestartWithTheClockSetBack) {
  ConfirmBoth();
  bob.party.engine->SendChatLine("before");
  auto again = Restart(bob, kAlice);
  // One hour back, so the clock alone would give the second line a lower stamp than the first.
  now -= 60 * 60 * 1000;
  again->party.engine->SendChatLine("after");
  const auto sent = network.SentWith(ExchangeKind::Chat);
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::int64_t> stamps;
  for (const auto& mail : sent) {
    // Opened here with Bob's public key and Alice's own pair, past her sealing layer. Nothing is
    // recorded as taken, so her poll below still accepts both mails.
    std::optional<SealedContent> opened =
        OpenBody(mail.body, bob.Own(), *alice.sealing.Identity(kAlice));
    ASSERT_TRUE(opened && opened->sent);
    stamps.push_back(*opened->sent);
  }
  // The restarted copy must know the last stamp of the run before, since its clock is now behind
  // it.
  EXPECT_GT(stamps[1], stamps[0]);
  alice.party.engine->PollRound();
  EXPECT_EQ(alice.party.rows.TakeRows(),
            (std::vector<EventRow>{{kBob, "before"}, {kBob, "after"}}));
}

TEST_F(SealingTest, ARequestSentAgainAfterTheOwnerRestartedIsNotServedAndEndsNoTransfer) {
  ConfirmBoth();
  WriteFileBytes(bob.party.Up("first.bin"), RandomBytes(kChunkSize + 7, 31));
  bob.party.engine->StartPolling();
  ASSERT_EQ(Download("first.bin"), DownloadOutcome::Complete);
  // The sealed request for first.bin, which was genuine and has been served once.
  const auto request = network.SentWith(ExchangeKind::FileRequest).back();
  // Ends the first copy's engine, so that only the restarted one reads Bob's mailbox.
  bob.party.engine.reset();

  auto again = Restart(bob, kAlice);
  const std::string bytes = RandomBytes(3 * kChunkSize + 5, 32);
  WriteFileBytes(again->party.Up("second.bin"), bytes);
  bool replayed = false;
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    // The first chunk from the restarted copy triggers the replay. The flag is set before the
    // delivery, so it happens once, while the transfer of second.bin is running.
    if (mail.from != kBob || replayed || !IsChunkMail(mail)) return;
    replayed = true;
    DeliverAgain(request);
  };
  again->party.engine->StartPolling();
  alice.party.rows.TakeRows();
  // If the old request were served, it could end this transfer; the complete file shows that it
  // did not.
  EXPECT_EQ(Download("second.bin"), DownloadOutcome::Complete);
  EXPECT_TRUE(replayed);
  EXPECT_TRUE(ReadFileBytes(alice.party.Down("second.bin")) == bytes);
  // The engine is taken down before its rows are read, so the counts below are final.
  again->party.engine.reset();
  const std::vector<EventRow> rows = again->party.rows.TakeRows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(),
                       EventRow{kAlice, std::string("second.bin") + kDownloadRequestedText}),
            1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), Repeated(kAlice)), 1);
  for (const EventRow& row : rows) EXPECT_FALSE(Contains(row.message, "first.bin"));
}

TEST_F(SealingTest, ARequestSealedAnewWithTheIdOfOneTakenBeforeIsNotTaken) {
  ConfirmBoth();
  const std::stop_token never;  // a token nobody stops
  // Both requests carry this same transfer id.
  const MailHeaders offer = {{"X-Quillcourier-Transfer", "version=1; id=0123abcd; window=8"}};
  auto request = [&](const std::string& name) {
    // Sent through the sealing layer, so each request gets a seal and stamp of its own. The second
    // one is no copy of the first mail, and only its id can give it away.
    ASSERT_TRUE(alice.sealing
                    .SendMail(alice.party.engine->Settings(),
                              {ExchangeKind::FileRequest, {}, kBob, offer, name}, never)
                    .ok);
    bob.party.engine->PollRound();
  };
  request("missing.bin");
  const std::vector<EventRow> rows = bob.party.rows.TakeRows();
  ASSERT_FALSE(rows.empty());
  // Only the first row is compared: it shows that the request was taken. What follows because the
  // file does not exist is not the matter here.
  EXPECT_EQ(rows[0], (EventRow{kAlice, std::string("missing.bin") + kDownloadRequestedText}));
  request("other.bin");
  EXPECT_EQ(bob.party.rows.TakeRows(), (std::vector<EventRow>{Repeated(kAlice)}));
}

TEST_F(SealingTest, StrangersCannotFillTheMemoryOfReportedSenders) {
  const std::string chat = SubjectMarker(ExchangeKind::Chat) + kSealedHeaderLine;
  // Forty senders more than are remembered, each with a different address and a body that is no
  // seal.
  for (std::size_t i = 0; i < SealingTransport::kReportsKept + 40; ++i) {
    network.Deliver("stranger" + std::to_string(i) + "@evil.test", kAlice, chat, "c2VhbGVk");
  }
  alice.party.engine->PollRound();
  // Without the limit there would be a row for each stranger. Once the memory is full, further
  // senders are dropped without one.
  EXPECT_EQ(alice.party.rows.TakeRows().size(), SealingTransport::kReportsKept);
}

TEST_F(SealingTest, AnOwnKeyFileOpenToOthersIsRefusedWithHowToMendIt) {
  ConfirmBoth();
  const std::string keyFile = IdentityKeyPathIn(alice.home.Text(), kAlice);
  // Mode 0644 lets the group and all others read the file, which only its owner may do.
  ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
  // Alice's copy starts again and finds the key file open to others.
  RestartedParty restarted(network, clock, alice);
  restarted.party.engine->SetPeerAddress(kBob);
  bob.party.engine->SendChatLine("sealed for alice");
  restarted.party.engine->PollRound();
  const std::vector<EventRow> rows = restarted.party.rows.TakeRows();
  // The first row stands under Alice's own address and names the command for her key file. The
  // second reports Bob's mail, which could not be opened without the key.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].address, kAlice);
  EXPECT_TRUE(Contains(rows[0].message, "chmod 600 " + keyFile)) << rows[0].message;
  EXPECT_EQ(rows[1], Dropped(kBob));

  // Bob is confirmed, so the line would have to be sealed, which needs Alice's own key. It must
  // not go in plain instead, and the failure is shown in a message box.
  restarted.party.engine->SendChatLine("not in clear");
  EXPECT_NE(SentBy(kAlice).back().body, "not in clear");
  ASSERT_FALSE(boxes.Texts().empty());
  EXPECT_TRUE(Contains(boxes.Texts().back(), "chmod 600 " + keyFile)) << boxes.Texts().back();
}
