/*
 * Drives chat through the main window's own controls and checks the input field, the event list,
 * the window title and what reaches the fake mail network. Test bodies run inside the window's
 * modal loop through Run; incoming lines are put into the fake network and appear only after the
 * poll thread has fetched them, so the tests wait for the row before judging it. Restart tests let
 * one Run end, replace the window with Reopen and call Run again, while the network, clock and
 * start folder carry over.
 */
#include <QTest>

#include "CodePage.h"
#include "ExchangeKind.h"
#include "LocalTimeZone.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"

namespace {

// Starts the window again in the same start folder, as after a restart.
void Reopen(std::unique_ptr<CQuillcourierDlg>& window, RecordedNotices& notices,
            FakeMailNetwork& network, FakeClock& clock, ChatHistory::WallClock wallClock = {}) {
  // The old window goes first: assigning directly would build the new one while the old one still
  // held the same folder and network.
  window.reset();
  window = std::make_unique<CQuillcourierDlg>(
      notices, ExchangeParts{.network = &network, .clock = &clock, .wallClock = wallClock});
}

// Time, sender, state and message of each row of the event list, in UTF-8.
std::vector<std::vector<std::string>> ShownColumns(ListCtrlPlus& list) {
  std::vector<std::vector<std::string>> rows;
  for (int item = 0; item < list.GetItemCount(); ++item) {
    std::vector<std::string> row;
    // Column 1, the message, is read last so that a row reads from left to right as time, sender,
    // state, text; column 0, the address, is left to ShownRows.
    for (int column : {2, 3, 4, 1}) row.push_back(SjisToUtf8(list.GetItemText(item, column)));
    rows.push_back(row);
  }
  return rows;
}

TEST_F(MainWindowTest, ChatWithNoPeerChosenSaysSoAndKeepsTheDraft) {
  Run([&] {
    QTest::keyClicks(Edit(1001).Editor(), "draft");
    QTest::keyClick(Edit(1001).Editor(), Qt::Key_Return);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{Sjis("相手先が選択されていません。")});
    EXPECT_EQ(Edit(1001).GetControlText(), "draft");
    EXPECT_TRUE(network.SentWith(ExchangeKind::Chat).empty());
    // A refused line leaves no row either, so nothing in the list suggests that it went out.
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
    // Plain Enter sends the whole input: the inner line break travels in the body, and the Enter
    // itself adds none at its end.
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_EQ(network.SentWith(ExchangeKind::Chat).size(), 1u);
    EXPECT_EQ(network.SentWith(ExchangeKind::Chat).back().body, "one\r\ntwo");
  });
}

TEST_F(MainWindowTest, AfterARestartTheLastPeerAndItsConversationAreBack) {
  Run([&] {
    window->GetEngine().SetPeerAddress(kBob);
    // Only the next send fails, so "lost" is refused and "kept" goes through. Text set with a line
    // break at its end is sent as if Enter had been pressed.
    network.failingSends = 1;
    Edit(1001).SetControlText("lost\r\n");
    Edit(1001).SetControlText("kept\r\n");
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "answer");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({kBob, "answer"}); }));
  });
  // The failed line is expected back with its failure prefix, in its old place before the line
  // that was sent after it.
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

TEST_F(MainWindowTest, EachChatRowShowsItsTimeSenderAndStateLiveAndAfterARestart) {
  // Set before the window is reopened, so that the expected clock times hold whatever zone the
  // machine is in.
  const LocalTimeZone tokyo("Asia/Tokyo");
  // 2026-12-24 18:04 in Japan.
  std::int64_t now = 1798070400000 + 9 * 3600000LL + 4 * 60000LL;
  // The lambda reads the test's own variable, so the window's wall clock stands still until the
  // test moves it.
  Reopen(window, notices, network, clock, [&] { return now; });
  Run([&] {
    window->GetEngine().SetPeerAddress(kBob);
    Edit(1001).SetControlText("mine\r\n");
    network.failingSends = 1;
    Edit(1001).SetControlText("lost\r\n");
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "answer");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({kBob, "answer"}); }));
    EXPECT_EQ(ShownColumns(EventList()),
              (std::vector<std::vector<std::string>>{
                  {"18:04", "自分", "送信済み", "mine"},
                  {"18:04", "自分", "未送信", "（送信できませんでした）lost"},
                  {"18:04", "Bob", "受信", "answer"}}));
  });
  // Exactly one day on, it is 18:04 on 25 December in Japan. The stored lines now belong to the
  // day before, so the same rows gain their date.
  now += 24 * 3600000LL;
  Reopen(window, notices, network, clock, [&] { return now; });
  Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return window->GetEngine().PeerAddress() == kBob; }));
    EXPECT_EQ(ShownColumns(EventList()),
              (std::vector<std::vector<std::string>>{
                  {"2026-12-24 18:04", "自分", "送信済み", "mine"},
                  {"2026-12-24 18:04", "自分", "未送信", "（送信できませんでした）lost"},
                  {"2026-12-24 18:04", "Bob", "受信", "answer"}}));
  });
}

TEST_F(MainWindowTest, AnAddressTypedIntoThePeerFieldShowsItsConversationOnceTypingEnds) {
  const std::string carol = "carol@quill.test";
  Run([&] {
    // Focus moves, and with it the end of the typing, only in the active window.
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    QWidget* field = Edit(1004).Editor();
    // Replaces the address key by key without ending the typing; the caller does that with Enter
    // or by moving the focus. The field is cleared first, or the new keys would join the old
    // address.
    auto type = [&](const std::string& text) {
      field->setFocus();
      Edit(1004).SetControlText("");
      QTest::keyClicks(field, QString::fromStdString(text));
    };
    type(kBob);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(ShownRows().empty());
    // Bob is the chosen peer here, yet a line from Carol still joins the list as it arrives. Only
    // choosing a peer narrows the rows to one conversation.
    network.Deliver(carol, kAlice, SubjectMarker(ExchangeKind::Chat), "from carol");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({carol, "from carol"}); }));
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "from bob");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({kBob, "from bob"}); }));
    const std::vector<EventRow> bothLive = ShownRows();

    // Typed in capitals on purpose: the address must still find the conversation kept under the
    // lower-case one.
    type("CAROL@quill.test");
    EXPECT_EQ(ShownRows(), bothLive) << "not while the address is being typed";
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ShownRows(), (std::vector<EventRow>{{carol, "from carol"}}));

    // Leaving the field ends the typing too.
    type(kBob);
    Edit(1001).Editor()->setFocus();
    EXPECT_EQ(ShownRows(), (std::vector<EventRow>{{kBob, "from bob"}}));
    // Enter again on the same peer keeps the rows shown.
    Edit(1001).SetControlText("");
    field->setFocus();
    // An event row with no address belongs to no conversation, so rebuilding the list from the
    // history would drop it. Its survival shows that Enter on an unchanged peer rebuilds nothing.
    window->GetEngine().AddEventRow("", "not kept");
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({"", "not kept"}); }));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(NewestRowIs({"", "not kept"}));
  });
}

TEST_F(MainWindowTest, LinesTakenWhileAwayAreMarkedUnreadUntilSeenWithTheCountInTheTitle) {
  Run([&] {
    window->GetEngine().SetPeerAddress(kBob);
    ListCtrlPlus& list = EventList();
    // Reads the unread mark of each row, which is the bold font of its message cell.
    auto bold = [&] {
      std::vector<bool> rows;
      for (int item = 0; item < list.GetItemCount(); ++item) {
        rows.push_back(list.item(item, 1)->font().bold());
      }
      return rows;
    };
    auto deliverAndShow = [&](const std::string& line) {
      // Counted before the delivery, since the poll thread may fetch the line at any moment after
      // it. With one more row awaited each time, the lines also keep their order.
      const int before = list.GetItemCount();
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), line);
      ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == before + 1; }));
    };
    const QString title = window->windowTitle();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    deliverAndShow("while active");

    // With no active window the user counts as away, and lines received from here on are unread.
    QApplication::setActiveWindow(nullptr);
    deliverAndShow("one");
    deliverAndShow("two");
    Edit(1001).SetControlText("my own line\r\n");
    // The first row came while the window was active and the last is the user's own, so only "one"
    // and "two" are marked, which gives the 2 in the title.
    EXPECT_EQ(bold(), (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(window->windowTitle(), "(2) " + title);

    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    EXPECT_EQ(bold(), (std::vector<bool>(4, false)));
    EXPECT_EQ(window->windowTitle(), title);
  });
}

// While the user is away, each peer's unread lines stay marked and counted
// whichever conversation is shown; the title counts those of every peer.
TEST_F(MainWindowTest, UnreadMarksOfEachPeerSurviveShowingAnotherConversation) {
  const std::string carol = "carol@quill.test";
  Run([&] {
    ListCtrlPlus& list = EventList();
    // Each row's message, bold or not.
    auto shown = [&] {
      std::vector<std::pair<std::string, bool>> rows;
      for (int item = 0; item < list.GetItemCount(); ++item) {
        rows.push_back({list.GetItemText(item, 1), list.item(item, 1)->font().bold()});
      }
      return rows;
    };
    // Enter ends the typing, which is what switches the conversation; setting the text alone would
    // not.
    auto show = [&](const std::string& peer) {
      Edit(1004).SetControlText(peer);
      QTest::keyClick(Edit(1004).Editor(), Qt::Key_Return);
    };
    auto deliver = [&](const std::string& from, const std::string& line) {
      network.Deliver(from, kAlice, SubjectMarker(ExchangeKind::Chat), line);
      ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({from, line}); }));
    };
    const QString title = window->windowTitle();
    show(kBob);
    QApplication::setActiveWindow(nullptr);
    deliver(kBob, "b1");
    // Carol's line arrives while Bob's conversation is shown, and counts all the same: b1, c1 and
    // b2 make the 3 in the title.
    deliver(carol, "c1");
    deliver(kBob, "b2");
    EXPECT_EQ(window->windowTitle(), "(3) " + title);

    show(carol);
    // The rows are rebuilt for the newly shown peer, so the mark must come from what is remembered
    // for the line and not from the old list cell.
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, bool>>{{"c1", true}}));
    EXPECT_EQ(window->windowTitle(), "(3) " + title);
    show(kBob);
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, bool>>{{"b1", true}, {"b2", true}}));
    EXPECT_EQ(window->windowTitle(), "(3) " + title);

    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    EXPECT_EQ(window->windowTitle(), title);
    // Bob's conversation was on screen when the user came back, yet Carol's line is plain too: the
    // return clears the marks of both peers.
    show(carol);
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, bool>>{{"c1", false}}));
  });
}

}  // namespace
