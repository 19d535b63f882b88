#include "MailServerParties.h"
#include "ThreadWait.h"

// How Alice's and Bob's copies reach the servers.
struct Ways {
  LocalConnection alice;
  LocalConnection bob;
  const char* name;
  // False: Bob's copy speaks the plain exchange alone, as a copy built to it does.
  bool bobExtensions = true;
};

// The conversations of the program through the local servers' TLS ports, the
// way provider accounts are reached, read by POP3 or IMAP.
class ExchangeOverTlsMailServersTest : public MailServerTest,
                                       public testing::WithParamInterface<Ways> {
 protected:
  LocalConnection Connection() const override { return GetParam().alice; }
  LocalConnection BobConnection() const override { return GetParam().bob; }
};

TEST_P(ExchangeOverTlsMailServersTest, ChatTravelsBothWaysAndAFileOfSeveralChunksArrivesWhole) {
  bob.SetExtensions(GetParam().bobExtensions);
  alice.engine->StartPolling();
  bob.engine->StartPolling();
  const std::string fromAlice = Sjis("暗号化された経路で、こんにちは。");
  const std::string fromBob = Sjis("届きました。\r\n.点で始まる行");
  alice.engine->SendChatLine(fromAlice);
  bob.engine->SendChatLine(fromBob);
  std::vector<EventRow> atAlice;
  std::vector<EventRow> atBob;
  auto has = [](EventRowQueue& queue, std::vector<EventRow>& seen, const EventRow& row) {
    for (EventRow& taken : queue.TakeRows()) seen.push_back(std::move(taken));
    return std::find(seen.begin(), seen.end(), row) != seen.end();
  };
  EXPECT_TRUE(WaitFor([&] { return has(bob.rows, atBob, {kAlice, fromAlice}); }));
  EXPECT_TRUE(WaitFor([&] { return has(alice.rows, atAlice, {kBob, fromBob}); }));

  const std::string name = Sjis("暗号化の資料.bin");
  const std::string bytes = RandomBytes(3 * kChunkSize + 4321, 31);
  WriteFileBytes(bob.Up(name), bytes);
  alice.engine->SetSelectedFileName(name);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ThreadWait wait([&] { return std::chrono::steady_clock::now() > deadline; });
  EXPECT_EQ(alice.engine->Download(wait), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.Down(name)) == bytes);
  EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts()[0];
  // The poll, the download and the owner's waits of a copy that reads by IMAP
  // share its one connection: one login each in all.
  const auto readsByImap = [](LocalConnection way) {
    return way == LocalConnection::Imap || way == LocalConnection::ImapStartTls;
  };
  EXPECT_EQ(transport.ImapLogins(),
            std::size_t{readsByImap(GetParam().alice)} + std::size_t{readsByImap(GetParam().bob)});
}

INSTANTIATE_TEST_SUITE_P(
    ProviderPorts, ExchangeOverTlsMailServersTest,
    testing::Values(Ways{LocalConnection::Submission, LocalConnection::Submission,
                         "Submission587StartTlsAndPop3s995"},
                    Ways{LocalConnection::Wrapped, LocalConnection::Wrapped,
                         "Submissions465TlsAndPop3110Stls"},
                    Ways{LocalConnection::Imap, LocalConnection::Submission, "ImapCopyAndPop3Copy"},
                    Ways{LocalConnection::Imap, LocalConnection::Submission,
                         "ImapCopyAndAPop3CopyOfThePlainExchange", false},
                    Ways{LocalConnection::Imap, LocalConnection::ImapStartTls, "TwoImapCopies"}),
    [](const testing::TestParamInfo<Ways>& info) { return info.param.name; });
