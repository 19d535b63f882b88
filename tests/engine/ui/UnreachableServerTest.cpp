#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>

#include "ConnectionDlg.h"
#include "EngineTexts.h"
#include "FirstInputDlg.h"
#include "MailClientTransport.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"
#include "RetryRowText.h"
#include "ScriptedServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// An account whose server port is a loopback port where nothing listens goes
// through the program's own mail client, which is refused there; any other
// port reaches the fake mailboxes.
class UnreachablePort : public MailTransport {
 public:
  explicit UnreachablePort(FakeMailNetwork& network) : network_(network) {}
  std::uint16_t Port() const { return refusing_.Port(); }
  int RefusedFetches() const { return refusedFetches_; }

  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override {
    MailTransport& transport =
        account.smtpPort == Port() ? static_cast<MailTransport&>(client_) : network_;
    return transport.SendMail(account, mail, stop);
  }
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override {
    if (account.popPort != Port()) return network_.FetchMails(account, kinds, mails, stop);
    ++refusedFetches_;
    return client_.FetchMails(account, kinds, mails, stop);
  }

 private:
  FakeMailNetwork& network_;
  MisbehavingPort refusing_{MisbehavingPort::Kind::kRefusing};
  MailClientTransport client_;
  std::atomic<int> refusedFetches_ = 0;
};

// Alice's saved settings name both servers at that port, as a wrong setting
// saved in an earlier run would: the window starts over them.
class UnreachableServerTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    MailSettings wrong = kAliceSettings;
    wrong.smtpPort = wrong.popPort = unreachable.Port();
    SaveSettings(wrong);
    window = std::make_unique<CQuillcourierDlg>(
        notices, ExchangeParts{.network = &unreachable, .clock = &WindowClock()});
  }
  void TearDown() override { window.reset(); }
  virtual EngineClock& WindowClock() { return clock; }

  // The rows whose message starts with `start`.
  std::vector<EventRow> RowsStartingWith(const std::string& start) {
    std::vector<EventRow> found;
    for (const EventRow& row : ShownRows()) {
      if (row.message.starts_with(start)) found.push_back(row);
    }
    return found;
  }

  // The row of the outage up to its next try.
  std::string TryingStart() const {
    return OutageRowText({RetryNotice::Service::Receiving, kAliceSettings.pop, refused, {}}) +
           Sjis("接続を試み続けています（次は ");
  }

  const std::string refused = Sjis(
      "接続を試みましたが、サーバーは接続を受け付けていません。サーバーが止まっているか、ポート番号"
      "が違います。");
  UnreachablePort unreachable{network};
};

TEST_F(UnreachableServerTest, TellsOnceInARowSaysItGoesOnTryingAndTakesCorrectedSettings) {
  const std::string tryingStart = TryingStart();
  Run(
      [&] {
        // The virtual clock lets the rounds fail one after another.
        ASSERT_TRUE(WaitUntil([&] { return unreachable.RefusedFetches() >= 8; }, 10000));
        ASSERT_TRUE(WaitUntil([&] { return !RowsStartingWith(tryingStart).empty(); }));
        // The row tells of the failure; no box holds the poll thread.
        EXPECT_TRUE(boxes.Texts().empty());
        std::vector<EventRow> rows = RowsStartingWith(tryingStart);
        ASSERT_EQ(rows.size(), 1u) << "one row for the whole outage";
        EXPECT_EQ(rows[0].address, kAliceSettings.pop);
        QTime next = QTime::fromString(
            QString::fromStdString(rows[0].message.substr(tryingStart.size(), 8)), "HH:mm:ss");
        EXPECT_TRUE(next.isValid()) << rows[0].message;

        // The settings open while the rounds go on failing; their connection
        // details take the POP3 server's own port.
        bool corrected = false;
        WhenModal<FirstInputDlg>([&](FirstInputDlg& settings) {
          WhenModal<ConnectionDlg>([&](ConnectionDlg& connection) {
            connection.SetDlgItemText(1033, "110");
            connection.DispatchCommand(kIdOk, 0);
          });
          settings.DispatchCommand(1017, 0);
          corrected = true;
          settings.DispatchCommand(kIdOk, 0);
        });
        Command(233);
        ASSERT_TRUE(corrected);
        EXPECT_EQ(window->GetEngine().Settings().popPort, 110);
        EXPECT_EQ(LoadSettings().popPort, 110);
        ASSERT_TRUE(WaitUntil([&] { return !network.Fetches().empty(); }, 10000));
        const EventRow reconnected{kAliceSettings.pop, kReconnectedText};
        ASSERT_TRUE(WaitUntil([&] { return ShownRows().back() == reconnected; }));
        EXPECT_TRUE(RowsStartingWith(tryingStart).empty());
        EXPECT_EQ(RowsStartingWith(RetriesEndedText(RetryNotice::Service::Receiving)),
                  (std::vector<EventRow>{
                      {kAliceSettings.pop, RetriesEndedText(RetryNotice::Service::Receiving)}}));
        // The connection dialog warned of the POP3 password in clear; the settings
        // dialog, confirmed with the same, does not again.
        const std::string inClear = Sjis(
            "暗号化が「なし」なので、POP3のパスワードは暗号化されずにPOP3サーバー 127.0.0.1 "
            "に送られます。");
        EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{inClear}));

        // The mail menu's connection dialog corrects the SMTP port: a chat line goes.
        WhenModal<ConnectionDlg>([&](ConnectionDlg& connection) {
          connection.SetDlgItemText(1023, "25");
          connection.DispatchCommand(kIdOk, 0);
        });
        Command(234);
        window->GetEngine().SetPeerAddress(kBob);
        Edit(1001).SetControlText("hello");
        Command(1002);
        EXPECT_EQ(network.SentWith(ExchangeKind::Chat).size(), 1u);
        EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{inClear, inClear}));
      },
      true);
}

// The real clock: the poll thread sleeps out its pauses between the tries.
class UnreachableServerCloseTest : public UnreachableServerTest {
 protected:
  EngineClock& WindowClock() override { return systemClock; }
  SystemClock systemClock;
};

TEST_F(UnreachableServerCloseTest, TheCloseButtonAndTheCloseBoxEndTheWindowPromptly) {
  const std::pair<const char*, std::function<void()>> closes[] = {
      {"閉じる", [&] { dynamic_cast<QPushButton&>(Item(kIdCancel)).click(); }},
      {"close box", [&] { window->close(); }},
  };
  for (const auto& [name, close] : closes) {
    SCOPED_TRACE(name);
    window = std::make_unique<CQuillcourierDlg>(
        notices, ExchangeParts{.network = &unreachable, .clock = &WindowClock()});
    boxes.Clear();
    Clock::duration closing{};
    Run(
        [&] {
          ASSERT_TRUE(WaitUntil([&] { return !RowsStartingWith(TryingStart()).empty(); }, 10000));
          Clock::time_point start = Clock::now();
          close();
          closing = Clock::now() - start;
          EXPECT_FALSE(window->HasWindow());
        },
        true);
    EXPECT_TRUE(window->PollThreadEnded());
    EXPECT_LE(closing, std::chrono::milliseconds(2500));
    EXPECT_TRUE(boxes.Texts().empty());
  }
}

}  // namespace
