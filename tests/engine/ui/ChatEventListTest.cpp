// The event list over a stored conversation: older pages, search, sending a
// line again and the columns of outage rows.
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <map>

#include "CodePage.h"
#include "ExchangeKind.h"
#include "HistorySearchBar.h"
#include "HistoryStore.h"
#include "LocalTimeZone.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"
#include "RetryRowText.h"

namespace {

constexpr int kMessage = 1;
constexpr int kTime = 2;
constexpr int kSender = 3;
constexpr int kState = 4;

// 2026-12-24 18:04 in Japan.
constexpr std::int64_t kNow = 1798070400000 + 9 * 3600000LL + 4 * 60000LL;

class ChatEventListTest : public MainWindowTest {
 protected:
  // Alice's history with Bob: `count` lines, "line 0" the oldest, Bob's and hers
  // in turn, sent; `texts` replaces the text of some and `states` the state of some.
  void StoreConversation(int count, const std::map<int, std::string>& texts = {},
                         const std::map<int, LineState>& states = {}) {
    std::string problem;
    auto store = HistoryStore::Open(HistoryPath(GetSettingsPath(), kAlice), &problem);
    ASSERT_TRUE(store) << problem;
    for (int i = 0; i < count; ++i) {
      HistoryLine line;
      line.time = kNow - (count - i) * 60000LL;
      line.peer = kBob;
      line.outgoing = i % 2 == 1;
      line.sender = line.outgoing ? kAlice : kBob;
      line.state = line.outgoing ? LineState::Sent : LineState::Received;
      if (auto state = states.find(i); state != states.end()) line.state = state->second;
      auto text = texts.find(i);
      line.text = text != texts.end() ? text->second : "line " + std::to_string(i);
      ASSERT_TRUE(store->Add(line));
    }
  }
  // Opens the window again over the stored history, with a fixed wall clock.
  void Reopen(std::int64_t now = kNow) {
    window.reset();
    window = std::make_unique<CQuillcourierDlg>(
        notices,
        ExchangeParts{.network = &network, .clock = &clock, .wallClock = [now] { return now; }});
  }
  std::string Message(int item) { return SjisToUtf8(EventList().GetItemText(item, kMessage)); }
  std::string Column(int item, int column) {
    return SjisToUtf8(EventList().GetItemText(item, column));
  }
  // The row at the top of the list's view and how far down it is drawn.
  std::pair<std::string, int> TopRowInView() {
    ListCtrlPlus& list = EventList();
    const int item = list.rowAt(0);
    return {Message(item), list.visualRect(list.model()->index(item, kMessage)).top()};
  }
  int Selected() { return EventList().GetSelectedIndex(); }
  bool InView(int item) {
    ListCtrlPlus& list = EventList();
    return list.viewport()->rect().contains(
        list.visualRect(list.model()->index(item, kMessage)).center());
  }
  HistorySearchBar& SearchBar() {
    auto* bar = dynamic_cast<HistorySearchBar*>(EventList().findChild<QFrame*>("historySearch"));
    EXPECT_NE(bar, nullptr) << "no search field";
    return *bar;
  }
  // Types `words` into the search field and presses Enter; what the field says then.
  std::string Search(const std::string& words) {
    QLineEdit* field = SearchBar().Field();
    if (field->text() != QString::fromStdString(words)) {
      field->clear();
      QTest::keyClicks(field, QString::fromStdString(words));
    }
    QTest::keyClick(field, Qt::Key_Return);
    return SearchBar().Result()->text().toStdString();
  }
  // Opens the row's context menu and picks `action` in it; false when no menu opens.
  bool PickFromRowMenu(int item, const QString& action) {
    ListCtrlPlus& list = EventList();
    const QPoint at = list.visualRect(list.model()->index(item, kMessage)).center();
    bool opened = false;
    QTimer::singleShot(0, &list, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      opened = true;
      for (QAction* entry : menu->actions()) {
        if (entry->text() == action) entry->trigger();
      }
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &event);
    QApplication::processEvents();
    return opened;
  }
};

TEST_F(ChatEventListTest, ScrollingToTheTopPutsTheOlderPageAboveAndKeepsTheRowsInView) {
  StoreConversation(450);
  Reopen();
  Run([&] {
    ListCtrlPlus& list = EventList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 200; }));
    EXPECT_EQ(Message(0), "line 250");
    EXPECT_EQ(Message(199), "line 449");
    EXPECT_TRUE(InView(199));
    QScrollBar* bar = list.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page does not fill the list";
    // One page older each time, the row at the top staying where it is drawn.
    for (const auto& [rows, oldest] : {std::pair{400, "line 50"}, std::pair{450, "line 0"}}) {
      bar->setValue(bar->minimum());
      const std::pair<std::string, int> top = TopRowInView();
      ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == rows; })) << rows;
      EXPECT_EQ(Message(0), oldest);
      EXPECT_EQ(TopRowInView(), top);
      EXPECT_GT(bar->value(), bar->minimum());
    }
    EXPECT_EQ(Message(449), "line 449");
    // Nothing older is left.
    bar->setValue(bar->minimum());
    QApplication::processEvents();
    EXPECT_EQ(list.GetItemCount(), 450);
  });
}

// An unread line and an outage row are noted by their place in the list.
TEST_F(ChatEventListTest, RowsMarkedBeforeAnOlderPageCameAboveKeepTheirMarks) {
  StoreConversation(250);
  Reopen();
  Run([&] {
    ListCtrlPlus& list = EventList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 200; }));
    QApplication::setActiveWindow(nullptr);
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "unread");
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 201; }));
    window->ShowRetry({RetryNotice::Service::Receiving, "pop.quill.test", false, 30000});
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->minimum());
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 252; }));
    EXPECT_EQ(Message(250), "unread");
    EXPECT_TRUE(list.item(250, kMessage)->font().bold());
    window->ShowRetry({RetryNotice::Service::Receiving, "pop.quill.test", true, 0});
    EXPECT_EQ(EventList().GetItemText(251, kMessage),
              RetriesEndedText(RetryNotice::Service::Receiving));
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    for (int item = 0; item < list.GetItemCount(); ++item) {
      ASSERT_FALSE(list.item(item, kMessage)->font().bold()) << item;
    }
  });
}

TEST_F(ChatEventListTest, CtrlFFindsLinesBackToTheOldestAndSaysWhenThereIsNone) {
  StoreConversation(450, {{60, "the zebra sleeps"}, {400, "a Zebra runs"}, {420, "zz"}});
  Reopen();
  Run([&] {
    ListCtrlPlus& list = EventList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 200; }));
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    QTest::keyClick(Edit(1001).Editor(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(SearchBar().isVisible());
    EXPECT_EQ(QApplication::focusWidget(), SearchBar().Field());
    // The newest hit first, then the older one beyond the page loaded, then round again.
    struct Step {
      const char* said;
      const char* line;
    };
    for (const Step& step : {Step{"1/2件", "a Zebra runs"}, Step{"2/2件", "the zebra sleeps"},
                             Step{"1/2件", "a Zebra runs"}}) {
      SCOPED_TRACE(step.line);
      EXPECT_EQ(Search("zebra"), step.said);
      ASSERT_GE(Selected(), 0);
      EXPECT_EQ(Message(Selected()), step.line);
      EXPECT_TRUE(InView(Selected()));
    }
    EXPECT_EQ(list.GetItemCount(), 400);  // loaded back to the page of line 60
    // A line come since is found too.
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "zebras again");
    ASSERT_TRUE(WaitUntil([&] { return Message(list.GetItemCount() - 1) == "zebras again"; }));
    EXPECT_EQ(Search("zebra"), "3/3件");
    EXPECT_EQ(Message(Selected()), "the zebra sleeps");
    EXPECT_EQ(Search("zebra"), "1/3件");
    EXPECT_EQ(Message(Selected()), "zebras again");
    // A word of two characters, and none.
    EXPECT_EQ(Search("zz"), "1/1件");
    EXPECT_EQ(Message(Selected()), "zz");
    EXPECT_EQ(Search("giraffe"), "見つかりません。");
    EXPECT_EQ(Message(Selected()), "zz");
    // Escape closes the field, and only it.
    QTest::keyClick(SearchBar().Field(), Qt::Key_Escape);
    EXPECT_FALSE(SearchBar().isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(boxes.Texts().empty());
  });
}

TEST_F(ChatEventListTest, AnOwnLineThatDidNotGoIsSentAgainFromItsRow) {
  // Not sent, left sending by a crash, perhaps sent, sent.
  StoreConversation(8, {},
                    {{1, LineState::Failed}, {3, LineState::Sending}, {5, LineState::Unknown}});
  Reopen();
  Run([&] {
    ListCtrlPlus& list = EventList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 8; }));
    EXPECT_EQ(Column(1, kState), "未送信");
    EXPECT_EQ(Message(1), "（送信できませんでした）line 1");
    struct Case {
      int item;
      bool offered;
    };
    for (const Case& row :
         {Case{1, true}, Case{3, true}, Case{5, true}, Case{7, false}, Case{0, false}}) {
      SCOPED_TRACE(row.item);
      const std::size_t sent = network.SentWith(ExchangeKind::Chat).size();
      EXPECT_EQ(PickFromRowMenu(row.item, QString::fromUtf8("再送信")), row.offered);
      ASSERT_EQ(network.SentWith(ExchangeKind::Chat).size(), sent + (row.offered ? 1 : 0));
      if (row.offered) {
        EXPECT_EQ(network.SentWith(ExchangeKind::Chat).back().body,
                  "line " + std::to_string(row.item));
      }
      EXPECT_EQ(Column(row.item, kState), row.item % 2 == 1 ? "送信済み" : "受信");
      EXPECT_EQ(Message(row.item), "line " + std::to_string(row.item));
    }
    EXPECT_EQ(list.GetItemCount(), 8);

    // A line that fails now goes again by a double click on its row; it stays
    // not sent while the server refuses it.
    network.failingSends = 2;
    Edit(1001).SetControlText("again\r\n");
    ASSERT_EQ(list.GetItemCount(), 9);
    EXPECT_EQ(Column(8, kState), "未送信");
    for (const char* state : {"未送信", "送信済み"}) {
      list.SetItemSelected(8, true);
      QTest::mouseDClick(list.viewport(), Qt::LeftButton, {},
                         list.visualRect(list.model()->index(8, kMessage)).center());
      EXPECT_EQ(Column(8, kState), state);
    }
    EXPECT_EQ(list.GetItemCount(), 9);
    EXPECT_EQ(network.SentWith(ExchangeKind::Chat).back().body, "again");
  });
}

TEST_F(ChatEventListTest, AnOutageRowShowsWhenItBeganAndTheServer) {
  const LocalTimeZone tokyo("Asia/Tokyo");
  Reopen();
  Run([&] {
    const int item = EventList().GetItemCount();
    window->ShowRetry({RetryNotice::Service::Sending, "smtp.quill.test", false, 30000});
    ASSERT_EQ(EventList().GetItemCount(), item + 1);
    EXPECT_EQ(Column(item, kTime), "18:04");
    EXPECT_EQ(Column(item, kSender), "smtp.quill.test");
    EXPECT_EQ(Column(item, kState), "");
  });
}

TEST_F(ChatEventListTest, AtTheFirstSizeDatesAndStatesStayOnOneLineAndTheMessagesGetTheRoom) {
  const LocalTimeZone tokyo("Asia/Tokyo");
  // Older than today, in every state, the last unread in bold.
  StoreConversation(6, {},
                    {{1, LineState::Failed}, {3, LineState::Unknown}, {5, LineState::Sending}});
  Reopen(kNow + 2 * 24 * 3600000LL);
  Run([&] {
    ListCtrlPlus& list = EventList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 6; }));
    window->GetEngine().SetPeerAddress(kBob);
    QApplication::setActiveWindow(nullptr);
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "unread");
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 7; }));
    ASSERT_TRUE(list.item(6, kTime)->font().bold());
    for (int item = 0; item < list.GetItemCount(); ++item) {
      SCOPED_TRACE(item);
      EXPECT_EQ(list.rowHeight(item), list.verticalHeader()->defaultSectionSize())
          << Column(item, kTime) << " " << Column(item, kState);
    }
    EXPECT_EQ(Column(0, kTime), "2026-12-24 17:58");
    int others = 0;
    for (int column : {kTime, kSender, kState}) others += list.GetColumnWidth(column);
    EXPECT_GT(list.GetColumnWidth(kMessage), others);
  });
}

}  // namespace
