/*
 * Checks how the two sides of a download settle the chunk size from the asker's offer, the owner's
 * cap and the SIZE of the owner's mail server. The first test runs two engines against each other
 * and then feeds one owner a series of announced sizes. The other two put one engine against a
 * peer played by hand: network.onSend sees each mail the engine sends and delivers the peer's
 * answer at once, so the whole exchange runs without a second engine.
 */
#include <map>

#include "ChunkSizes.h"
#include "EngineParties.h"
#include "ExchangeKind.h"
#include "PlacedDownload.h"
#include "SettingsFile.h"
#include "Sha256.h"
#include "TextUtil.h"
#include "ThreadWait.h"
#include "TransferHeaders.h"

namespace {

constexpr std::uint64_t kUnit = kChunkSize;

// The fake network, with the SIZE an SMTP server announces in its EHLO reply.
class AnnouncingNetwork : public MailTransport {
 public:
  explicit AnnouncingNetwork(FakeMailNetwork& network) : network_(network) {}
  std::optional<std::uint64_t> announced;

  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override {
    MailAttempt attempt = network_.SendMail(account, mail, stop);
    // The size travels on the result of a send, so an engine on this network learns it only by
    // sending a mail. Fetches report nothing of it.
    attempt.announcedSize = announced;
    return attempt;
  }
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override {
    return network_.FetchMails(account, kinds, mails, stop);
  }

 private:
  FakeMailNetwork& network_;
};

std::vector<ChunkPlace> PlacesIn(const std::vector<FakeMailNetwork::SentMail>& mails) {
  std::vector<ChunkPlace> places;
  for (const auto& mail : mails) {
    // A FileData mail without a place, such as the one that ends a transfer, is left out, so the
    // result counts chunks only.
    if (std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers)) places.push_back(*place);
  }
  return places;
}

}  // namespace

TEST_F(EngineTest, TheOwnersChunkIsTheSmallestOfTheAskersOfferItsCapAndItsServersSize) {
  // With chunks of 3 units this file makes three: 3 units, 3 units, and 1 unit with 11 bytes, at
  // offsets 0, 3 and 6 units. The last is shorter, yet its place still names the agreed 3 units.
  const std::string bytes = RandomBytes(7 * kUnit + 11, 31);
  WriteFileBytes(bob.Up("a.bin"), bytes);
  bob.engine->SetChunkCap(3 * kUnit);
  bob.engine->StartPolling();
  alice.engine->SetSelectedFileName("a.bin");
  ThreadWait wait;
  ASSERT_EQ(alice.engine->Download(wait), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down("a.bin")) == bytes);
  const std::vector<FakeMailNetwork::SentMail> requests =
      network.SentWith(ExchangeKind::FileRequest);
  ASSERT_EQ(requests.size(), 1u);
  // The offer of 7 units is above Bob's cap of 3, so the cap must decide the size here.
  EXPECT_EQ(ReadOffer(requests[0].headers)->maxChunk, PlacedDownload::kLargestChunkTaken);
  EXPECT_EQ(PlacedDownload::kLargestChunkTaken, 7 * kUnit) << "its mail within a fetch's 8 MiB";
  const std::vector<ChunkPlace> places = PlacesIn(network.SentWith(ExchangeKind::FileData));
  ASSERT_EQ(places.size(), 3u);
  for (const ChunkPlace& place : places) {
    EXPECT_EQ(place.chunk, 3 * kUnit);
    EXPECT_EQ(place.offset, place.index * 3 * kUnit);
  }

  // The server's SIZE counts once an EHLO reply has told it; before, and
  // with the plain dialogue's HELO, the cap stands alone.
  bob.engine->Stop();
  // The next party uses Bob's address and mailbox. Bob's thread has to be gone first, or it could
  // take the mails meant for the new owner.
  ASSERT_TRUE(bob.engine->WaitForPollThread());
  AnnouncingNetwork announcing(network);
  Party owner(announcing, clock, kBob);
  owner.engine->SetChunkCap(4 * kUnit);
  owner.engine->SetKnownPeers({kAlice});
  EXPECT_EQ(owner.engine->ChunkCap(), 4 * kUnit) << "no EHLO reply heard yet";
  struct Case {
    std::optional<std::uint64_t> announced;
    std::uint64_t cap;
  };
  // The cases share one engine and depend on their order: the last expects one unit only because
  // 1000 was heard just before it. A size of 0 sets no limit, a large one leaves the cap of 4
  // units, and one too small for a single unit still gives one unit.
  const Case cases[] = {{3000000, 2 * kUnit},
                        {0, 4 * kUnit},
                        {100000000, 4 * kUnit},
                        {1000, kUnit},
                        {std::nullopt, kUnit}};  // no EHLO reply: the last SIZE heard stands
  for (const Case& c : cases) {
    // For the case without a size, -1 becomes the largest 64-bit value in the trace,
    // 18446744073709551615.
    SCOPED_TRACE(c.announced.value_or(-1));
    announcing.announced = c.announced;
    // The delivered request gives the owner something to answer in this round. Without a mail
    // going out, the new size would not reach the engine.
    network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::Request), "hello");
    owner.engine->PollRound();
    EXPECT_EQ(owner.engine->ChunkCap(), c.cap);
  }
}

// Alice played as a copy of ours from before the agreement: its offer names no
// size, and Bob's chunk mails are today's, line for line.
TEST_F(EngineTest, AnAskerThatOffersNoSizeGetsTodaysChunks) {
  // The cap of 4 units would let this file go as a single chunk. Three chunks, the last of 3
  // bytes, show that the smaller size was used.
  const std::string bytes = RandomBytes(2 * kUnit + 3, 32);
  WriteFileBytes(bob.Up("o.bin"), bytes);
  bob.engine->SetChunkCap(4 * kUnit);
  // Plays Alice's side by acknowledging every FileData mail of Bob's. A mail without a chunk place
  // is acknowledged without an index. The hook has to be in place before the request is polled,
  // because the answers are needed while that one round runs.
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.from != kBob || mail.kind != ExchangeKind::FileData) return;
    std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
    network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::FileRecv), "RECV",
                    AckHeaders({"old", place ? std::optional(place->index) : std::nullopt}));
  };
  network.Deliver(kAlice, kBob, SubjectMarker(ExchangeKind::FileRequest), "o.bin",
                  OfferHeaders({"old", 8, 0, 0, ""}));
  bob.engine->PollRound();
  const std::vector<FakeMailNetwork::SentMail> data = network.SentWith(ExchangeKind::FileData);
  // Keyed by index, so the file is put together in order whatever order the mails went in, and a
  // repeated chunk replaces its first copy.
  std::map<std::uint64_t, std::string> byIndex;
  for (const auto& mail : data) {
    std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
    if (!place) continue;
    EXPECT_EQ(place->chunk, kUnit);
    EXPECT_EQ(place->offset, place->index * kUnit);
    EXPECT_EQ(mail.headers.back().value.find("chunk="), std::string::npos);
    byIndex[place->index] = DecodeBase64Text(NormaliseChunkBody(mail.body));
  }
  ASSERT_EQ(byIndex.size(), 3u);
  EXPECT_TRUE(byIndex[0] + byIndex[1] + byIndex[2] == bytes);
}

// Chunks of a size Alice did not offer, or that are no whole number of
// today's chunks, are dropped unacknowledged; the agreed ones make the file.
TEST_F(EngineTest, AnAskerDropsChunksOfASizeItDidNotOffer) {
  const std::string bytes = RandomBytes(2 * kUnit + 7, 33);
  // Cuts the chunk out of the file and states its size in the headers. The length stops at the end
  // of the file: index 1 with chunks of 2 units starts at 2 units and holds 7 bytes. The offset
  // must not lie beyond the file, or the unsigned subtraction would wrap.
  auto chunkMail = [&](const std::string& id, std::uint64_t index, std::uint64_t chunk) {
    const std::uint64_t offset = index * chunk;
    const std::uint64_t length = std::min<std::uint64_t>(chunk, bytes.size() - offset);
    network.DeliverChunk(kBob, kAlice, BreakIntoLines(Base64Text(bytes.substr(offset, length))),
                         ChunkHeaders({id, index, offset, length, bytes.size(), 0, chunk}));
  };
  std::string id;
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.from != kAlice) return;
    if (mail.kind == ExchangeKind::FileRequest) {
      id = ReadOffer(mail.headers)->id;
      // All three mails claim index 0, and the two unwanted ones come first, so that accepting
      // either would show up as an additional acknowledgement of 0. This one carries the whole
      // file correctly; only the size it states is above the offer.
      chunkMail(id, 0, 8 * kUnit);  // above the offer
      chunkMail(id, 0, kUnit + 3);  // no whole number of today's chunks
      chunkMail(id, 0, 2 * kUnit);
      return;
    }
    std::optional<TransferAck> ack = ReadTransferAck(mail.headers);
    if (!ack || !ack->index) return;
    // Alice's acknowledgements drive the rest: the one for chunk 0 brings chunk 1, and the one for
    // chunk 1 brings the end mail with the hash of the whole file. The acknowledgement of the end
    // mail has no index and stops at the return above.
    if (*ack->index == 0) {
      chunkMail(id, 1, 2 * kUnit);
    } else {
      Sha256 hash;
      hash.Add(bytes);
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), "",
                      EndHeaders({id, bytes.size(), hash.HexDigest()}));
    }
  };
  alice.engine->SetSelectedFileName("d.bin");
  ThreadWait wait;
  ASSERT_EQ(alice.engine->Download(wait), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down("d.bin")) == bytes);
  std::vector<std::optional<std::uint64_t>> acknowledged;
  for (const auto& mail : network.SentWith(ExchangeKind::FileRecv)) {
    acknowledged.push_back(ReadTransferAck(mail.headers)->index);
  }
  // One acknowledgement for each agreed chunk and one without an index for the end mail; the two
  // dropped mails left none.
  EXPECT_EQ(acknowledged, (std::vector<std::optional<std::uint64_t>>{0, 1, std::nullopt}));
}
