#include <QTest>

#include "ExchangeKind.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"

namespace {

// Starts the window again in the same start folder, as after a restart.
void Reopen(std::unique_ptr<CQuillcourierDlg>& window, RecordedNotices& notices,
            FakeMailNetwork& network, FakeClock& clock) {
  window.reset();
  window = std::make_unique<CQuillcourierDlg>(notices,
                                              ExchangeParts{.network = &network, .clock = &clock});
}

TEST_F(MainWindowTest, ChatWithNoPeerChosenSaysSoAndKeepsTheDraft) {
  Run([&] {
    QTest::keyClicks(Edit(1001).Editor(), "draft");
    QTest::keyClick(Edit(1001).Editor(), Qt::Key_Return);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{Sjis("相手先が選択されていません。")});
    EXPECT_EQ(Edit(1001).GetControlText(), "draft");
    EXPECT_TRUE(network.SentWith(ExchangeKind::Chat).empty());
    EXPECT_TRUE(ShownRows().empty());
    // Chosen, the same draft goes.
    window->GetEngine().SetPeerAddress(kBob);
    QTest::keyClick(Edit(1001).Editor(), Qt::Key_Return);
    EXPECT_EQ(Edit(1001).GetControlText(), "");
    ASSERT_EQ(network.SentWith(ExchangeKind::Chat).size(), 1u);
    EXPECT_EQ(network.SentWith(ExchangeKind::Chat).back().body, "draft");
  });
}

TEST_F(MainWindowTest, ShiftEnterPutsALineBreakIntoTheChatInputAndSendsNothing) {
  Run([&] {
    window->GetEngine().SetPeerAddress(kBob);
    QWidget* editor = Edit(1001).Editor();
    QTest::keyClicks(editor, "one");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, "two");
    EXPECT_EQ(Edit(1001).GetControlText(), "one\r\ntwo");
    EXPECT_TRUE(network.SentWith(ExchangeKind::Chat).empty());
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_EQ(network.SentWith(ExchangeKind::Chat).size(), 1u);
    EXPECT_EQ(network.SentWith(ExchangeKind::Chat).back().body, "one\r\ntwo");
  });
}

TEST_F(MainWindowTest, AfterARestartTheLastPeerAndItsConversationAreBack) {
  Run([&] {
    window->GetEngine().SetPeerAddress(kBob);
    network.failingSends = 1;
    Edit(1001).SetControlText("lost\r\n");
    Edit(1001).SetControlText("kept\r\n");
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "answer");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({kBob, "answer"}); }));
  });
  const std::vector<EventRow> conversation = {
      {kAlice, Sjis("（送信できませんでした）lost")}, {kAlice, "kept"}, {kBob, "answer"}};
  Reopen(window, notices, network, clock);
  // The fetches of the first run are in the log: the start is awaited by its peer.
  Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return window->GetEngine().PeerAddress() == kBob; }));
    EXPECT_EQ(Edit(1004).GetControlText(), "Bob");  // the address book's name
    EXPECT_EQ(ShownRows(), conversation);
    // A new line is added below them.
    Edit(1001).SetControlText("again\r\n");
    EXPECT_EQ(ShownRows().back(), (EventRow{kAlice, "again"}));
  });
}

}  // namespace
