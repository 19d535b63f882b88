#include <mutex>
#include <vector>

#include "EngineParties.h"
#include "ThreadWait.h"
#include "TransferHeaders.h"

namespace {

// Bob's mail through fake mailboxes, where the first batch of several mails
// comes back with the outcomes of a script: Accepted and Unknown mails are
// delivered, NotSent ones are not. Every batch of chunk mails is logged by
// the chunks' indexes.
class ScriptedBatch : public MailTransport {
 public:
  ScriptedBatch(FakeMailNetwork& network, std::vector<SendOutcome> firstBatch)
      : network_(network), script_(std::move(firstBatch)) {}

  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override {
    return network_.SendMail(account, mail, stop);
  }
  MailAttempt SendMails(const MailSettings& account, const std::vector<ExchangeMail>& mails,
                        std::vector<SendOutcome>& sent, std::stop_token stop) override {
    Log(mails);
    if (mails.size() < 2 || !TakeScript())
      return MailTransport::SendMails(account, mails, sent, stop);
    sent = script_;
    sent.resize(mails.size(), SendOutcome::NotSent);
    for (std::size_t i = 0; i < mails.size(); ++i) {
      if (sent[i] != SendOutcome::NotSent) network_.SendMail(account, mails[i], stop);
    }
    return BatchAttempt(sent, {{kMessageBoxOk, FakeMailNetwork::kDownText, true}});
  }
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override {
    return network_.FetchMails(account, kinds, mails, stop);
  }

  std::vector<std::vector<std::uint64_t>> ChunkBatches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  void Log(const std::vector<ExchangeMail>& mails) {
    std::vector<std::uint64_t> indexes;
    for (const ExchangeMail& mail : mails) {
      if (std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers)) {
        indexes.push_back(place->index);
      }
    }
    std::lock_guard lock(mutex_);
    if (!indexes.empty()) batches_.push_back(indexes);
  }
  bool TakeScript() {
    std::lock_guard lock(mutex_);
    return !std::exchange(scriptPlayed_, true);
  }

  FakeMailNetwork& network_;
  const std::vector<SendOutcome> script_;
  mutable std::mutex mutex_;
  bool scriptPlayed_ = false;
  std::vector<std::vector<std::uint64_t>> batches_;
};

}  // namespace

// Bob's owner sends its chunks in one SMTP session, so the first group of four
// is one batch. After a failure only the mails the server never took go again:
// an Accepted one is in Alice's mailbox and an Unknown one may be, so a second
// copy would at best be a waste.
TEST(BatchResendTest, OnlyTheMailsOfABatchThatWereNotSentGoAgain) {
  using enum SendOutcome;
  struct Case {
    const char* name;
    std::vector<SendOutcome> firstBatch;
    std::vector<std::uint64_t> sentAgain;
  };
  const Case cases[] = {
      {"refused in the middle", {Accepted, NotSent, Unknown, NotSent}, {1, 3}},
      {"refused at the ends", {NotSent, Unknown, Accepted, NotSent}, {0, 3}},
      {"broken off after the first", {Unknown, NotSent, NotSent, NotSent}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMailNetwork network;
    FakeClock clock;
    MessageBoxRecorder boxes;
    ScriptedBatch bobMail(network, c.firstBatch);
    Party alice{network, clock, kAlice};
    Party bob{bobMail, clock, kBob};
    alice.engine->SetPeerAddress(kBob);
    alice.engine->SetKnownPeers({kBob});
    bob.engine->SetPeerAddress(kAlice);
    bob.engine->SetKnownPeers({kAlice});
    bob.engine->SetChunkCap(kChunkSize);
    bob.engine->SetSendSessions(1);
    bob.engine->StartPolling();
    const std::string bytes = RandomBytes(4 * kChunkSize + 7, 21);
    WriteFileBytes(bob.Up("b.bin"), bytes);

    alice.engine->SetSelectedFileName("b.bin");
    ThreadWait wait;
    ASSERT_EQ(alice.engine->Download(wait), DownloadOutcome::Complete);
    EXPECT_EQ(ReadFileBytes(alice.Down("b.bin")), bytes);

    const std::vector<std::vector<std::uint64_t>> batches = bobMail.ChunkBatches();
    ASSERT_GE(batches.size(), 2u);
    EXPECT_EQ(batches[0], (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(batches[1], c.sentAgain);
    // Each chunk of the first group reached Alice's mailbox once.
    std::vector<int> delivered(4, 0);
    for (const ExchangeMail& mail : network.SentWith(ExchangeKind::FileData)) {
      std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers);
      if (place && place->index < delivered.size()) ++delivered[place->index];
    }
    EXPECT_EQ(delivered, std::vector<int>(4, 1));
  }
}
