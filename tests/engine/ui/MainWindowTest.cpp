/*
 * Runs the main window against a fake mail network and checks what the user would see and what
 * mail goes out. Incoming mail is put in with network.Deliver and becomes event rows once the
 * window's engine has polled it, so tests wait with WaitUntil before they look. Outgoing mail is
 * read back through SentWith or answered from onSend. Run calls the body while the window is up;
 * dialogs opened inside it block in turn, so their handlers are set with WhenModal first. Message
 * box texts are collected in boxes.
 */
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "AboutDlg.h"
#include "ConnectionDlg.h"
#include "DlgSelectTo.h"
#include "DlgWait.h"
#include "ExchangeKind.h"
#include "FileSelectDlg.h"
#include "FirstInputDlg.h"
#include "InputDlg.h"
#include "KeyboardFocus.h"
#include "ListTooltip.h"
#include "MainWindowFixture.h"
#include "QtTestApplication.h"
#include "SafetyNumber.h"
#include "SealedParties.h"
#include "StartFolder.h"

namespace {

// Fake mail comes at once: a wait that takes this long will not end.
constexpr int kWaitLimit = 20000;

// The receivers of the key offers `sender` sent, in order.
std::vector<std::string> KeyOffersFrom(const FakeMailNetwork& network, const std::string& sender) {
  std::vector<std::string> receivers;
  for (const auto& mail : network.SentWith(ExchangeKind::KeyOffer)) {
    if (mail.from == sender) receivers.push_back(mail.to);
  }
  return receivers;
}

TEST_F(MainWindowTest, EventListShowsThePollThreadsRowsInOrderUnderItsColumns) {
  // Mail delivered before Run stays in the fake network until the engine polls it, so these rows
  // also show that the delivery order survives the way through the poll thread.
  for (const char* line : {"one", "two", "three"}) {
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), line);
  }
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Request), "hello");
  Run([&] {
    ListCtrlPlus& list = EventList();
    ASSERT_EQ(list.GetColumnCount(), 5);
    // Left to right as shown; the address is held but not shown.
    std::vector<QString> shown;
    for (int place = 0; place < list.GetColumnCount(); ++place) {
      // The loop counts places as seen on the screen; logicalIndex turns each into the column
      // number that isColumnHidden and horizontalHeaderItem expect. The two differ as soon as a
      // column is shown elsewhere than its number says.
      const int column = list.horizontalHeader()->logicalIndex(place);
      if (!list.isColumnHidden(column)) shown.push_back(list.horizontalHeaderItem(column)->text());
    }
    EXPECT_EQ(shown,
              (std::vector<QString>{QString::fromUtf8("時刻"), QString::fromUtf8("送信者"),
                                    QString::fromUtf8("状態"), QString::fromUtf8("メッセージ")}));
    EXPECT_EQ(list.horizontalHeaderItem(0)->text(), QString::fromUtf8("メールアドレス"));
    EXPECT_TRUE(list.isColumnHidden(0));
    // The messages take the rest of the list's width, also when the window grows.
    for (int grow : {0, 200}) {
      window->resize(window->width() + grow, window->height());
      // The new size reaches the columns only when the pending events have run, so the widths
      // would be stale without this. The first pass grows by 0 and checks the width the window
      // opened with.
      QCoreApplication::processEvents();
      int widths = 0;
      for (int column : {1, 2, 3, 4}) widths += list.GetColumnWidth(column);
      EXPECT_EQ(widths, list.viewport()->width());
    }
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 4; }));
    std::vector<EventRow> expected = {{kBob, "one"},
                                      {kBob, "two"},
                                      {kBob, "three"},
                                      {kBob, Sjis("ファイル要求リクエストがありました。")}};
    EXPECT_EQ(ShownRows(), expected);
  });
}

// The event list holds rows, so a list that kept Tab for itself would show.
TEST_F(MainWindowTest, OpensWithTheFocusOnThePeerButtonAndTabVisitsEveryControl) {
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "one");
  network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "two");
  Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return EventList().GetItemCount() == 2; }));
    EXPECT_EQ(FocusedControlId(), 1003);
    // Focus starts on 1003, and the twelfth Tab comes back to it. A control that swallowed Tab
    // would repeat in the list, and a skipped one would shift the rest.
    EXPECT_EQ(TabVisits(12), (std::vector<int>{1004, 1005, 1006, 1007, 1011, 1012, 1013, 1000, 1001,
                                               1002, kIdCancel, 1003}));
  });
}

TEST_F(MainWindowTest, AChatLineShowsItsLineBreaksAndALongOneWrappedInItsRow) {
  // Three lines or so of the message column: words, and Japanese without spaces.
  std::string longWords;
  std::string longJapanese;
  for (int i = 0; i < 20; ++i) {
    longWords += "word ";
    longJapanese += Sjis("長い行");
  }
  // A word longer than the column cannot be wrapped: it shows whole in a tooltip.
  const std::string longWord(300, 'w');
  for (const std::string& line : {std::string("line one\r\nline two"), longWords, longJapanese,
                                  std::string("short"), longWord}) {
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), line);
  }
  Run([&] {
    ListCtrlPlus& list = EventList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 5; }));
    // Row 3 holds "short" and is the measure of one line. With a row height of 24 and a line
    // spacing of 20, row 0 must reach 24 + 20 - 4 = 40 and rows 1 and 2 must reach 24 + 40 - 4 =
    // 60; the 4 pixels are tolerance.
    const int oneLine = list.rowHeight(3);
    const int spacing = list.fontMetrics().lineSpacing();
    EXPECT_GE(list.rowHeight(0), oneLine + spacing - 4);
    for (int item : {1, 2}) {
      EXPECT_GE(list.rowHeight(item), oneLine + 2 * spacing - 4) << item;
    }
    for (int item : {0, 1, 2, 3}) {
      // The row has to be inside the viewport before the mouse can be over it. An empty tooltip
      // then means that wrapping alone made the text readable.
      list.scrollTo(list.model()->index(item, 1));
      EXPECT_EQ(TooltipOver(list, item, 1), QString()) << item << " is in view whole";
    }
    EXPECT_EQ(TooltipOver(list, 4, 1), QString::fromStdString(longWord));
    HideTooltipNow();
    // A wider column needs fewer lines.
    const int narrow = list.rowHeight(2);
    window->resize(window->width() + 400, window->height());
    QCoreApplication::processEvents();
    // Row 2 is the Japanese text without spaces, so it can only get lower if the wrapping is done
    // again for the new width. The one-line row must keep its height.
    EXPECT_LT(list.rowHeight(2), narrow);
    EXPECT_EQ(list.rowHeight(3), oneLine);
  });
}

TEST_F(MainWindowTest, TheNewestRowIsScrolledIntoView) {
  Run([&] {
    ListCtrlPlus& list = EventList();
    for (int i = 0; i < 60; ++i) {
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "line " + std::to_string(i));
    }
    ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == 60; }));
    // Lets the layout and the scrolling finish. visualRect is relative to the viewport, so the
    // check below needs the last row to be visible in full, not just touched.
    QCoreApplication::processEvents();
    QRect newest = list.visualRect(list.model()->index(59, 1));
    EXPECT_TRUE(list.viewport()->rect().contains(newest));
  });
}

TEST_F(MainWindowTest, APeersLineIsNoticedThroughTheDesktopWhenTheUserLooksElsewhere) {
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    auto deliverAndShow = [&](const std::string& line) {
      // The count is taken before the delivery, as the row may come at any moment after it. The
      // ASSERT below leaves only this lambda, so the checks after a call run even if the row never
      // came.
      int before = EventList().GetItemCount();
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), line);
      ASSERT_TRUE(WaitUntil([&] { return EventList().GetItemCount() == before + 1; }));
    };
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    deliverAndShow("while active");
    EXPECT_TRUE(notices.notices.empty());

    // Qt now regards no window of the program as active, which stands for a user who is working in
    // another program.
    QApplication::setActiveWindow(nullptr);
    deliverAndShow("while away\r\nsecond line");
    // A text that ends in a line break is sent as if Enter had been pressed. The count below stays
    // at 1 because the user's own line raises no notice.
    Edit(1001).SetControlText("my own line\r\n");
    ASSERT_EQ(notices.notices.size(), 1u);
    EXPECT_EQ(notices.notices[0].sender, QString::fromStdString(kBob));
    // The notice carries both lines, with the CR LF of the mail turned into a plain line feed.
    EXPECT_EQ(notices.notices[0].text, QString("while away\nsecond line"));

    // Activated first, so that the window is no longer away when it gets minimised. The notice
    // that follows is then due to the minimised state and not left over from the step before.
    window->activateWindow();
    window->showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return window->isMinimized(); }));
    deliverAndShow("while minimised");
    ASSERT_EQ(notices.notices.size(), 2u);
    EXPECT_EQ(notices.notices[1].text, QString("while minimised"));
    window->showNormal();
  });
}

TEST_F(MainWindowTest, EnterAtTheEndOfTheChatInputSendsTheLineAndEmptiesTheField) {
  struct Case {
    const char* name;
    const char* typed;
    int caretLeft;  // Left presses before Enter
    std::string field;
    std::vector<std::string> sent;
  };
  // In the second case two Left presses put the caret between a and b, so Enter breaks "abc" into
  // "a" and "bc" and sends nothing. Enter in an empty field neither sends mail nor leaves a line
  // break behind.
  const Case cases[] = {
      {"at the end", "abc", 0, "", {"abc"}},
      {"in the middle", "abc", 2, "a\r\nbc", {}},
      {"in an empty field", "", 0, "", {}},
  };
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The network keeps its sent mail across the cases. Only the chats from this index on belong
      // to the current one.
      std::size_t before = network.SentWith(ExchangeKind::Chat).size();
      QWidget* editor = Edit(1001).Editor();
      QTest::keyClicks(editor, c.typed);
      for (int i = 0; i < c.caretLeft; ++i) QTest::keyClick(editor, Qt::Key_Left);
      QTest::keyClick(editor, Qt::Key_Return);
      EXPECT_EQ(Edit(1001).GetControlText(), c.field);
      std::vector<std::string> sent;
      auto chats = network.SentWith(ExchangeKind::Chat);
      for (std::size_t i = before; i < chats.size(); ++i) sent.push_back(chats[i].body);
      EXPECT_EQ(sent, c.sent);
      // The middle case leaves "a\r\nbc" in the field, which would otherwise run into the text of
      // the next case.
      Edit(1001).SetControlText("");
    }
    // The send button sends whatever the field holds, inner line breaks included.
    Edit(1001).SetControlText("x\r\ny");
    dynamic_cast<QPushButton&>(Item(1002)).click();
    auto chats = network.SentWith(ExchangeKind::Chat);
    ASSERT_FALSE(chats.empty());
    EXPECT_EQ(chats.back().to, kBob);
    EXPECT_EQ(chats.back().body, "x\r\ny");
    EXPECT_EQ(Edit(1001).GetControlText(), "");
    EXPECT_EQ(ShownRows().back(), (EventRow{kAlice, "x\r\ny"}));
  });
}

// The row is there whatever the server said, but never looks like a line sent.
TEST_F(MainWindowTest, ALineTheServerDidNotTakeIsMarkedInTheEventList) {
  Run([&] {
    window->GetEngine().SetPeerAddress(kBob);
    // Just the next send fails. The first line is lost and the second gets through, so the network
    // has one chat at the end while the event list has a row for both.
    network.failingSends = 1;
    QTest::keyClicks(Edit(1001).Editor(), "lost");
    QTest::keyClick(Edit(1001).Editor(), Qt::Key_Return);
    EXPECT_EQ(ShownRows().back(), (EventRow{kAlice, Sjis("（送信できませんでした）lost")}));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{FakeMailNetwork::kDownText});
    QTest::keyClicks(Edit(1001).Editor(), "sent");
    QTest::keyClick(Edit(1001).Editor(), Qt::Key_Return);
    EXPECT_EQ(ShownRows().back(), (EventRow{kAlice, "sent"}));
    EXPECT_EQ(network.SentWith(ExchangeKind::Chat).size(), 1u);
  });
}

TEST_F(MainWindowTest, PeerFieldSetsThePeerEnterKeepsTheWindowAndTheFileFieldOnlyShows) {
  Run([&] {
    window->GetEngine().SetSelectedFileName("a.txt");
    Edit(1004).Editor()->setFocus();
    // Focus is given only once the window is active, which depends on the desktop, so the test
    // waits for it. Otherwise Enter could be pressed before the field counts as focused.
    ASSERT_TRUE(WaitUntil([&] { return Edit(1004).Editor()->hasFocus(); }));
    QTest::keyClicks(Edit(1004).Editor(), "carol@quill.test");
    EXPECT_EQ(window->GetEngine().PeerAddress(), "carol@quill.test");
    // Enter in a dialog's field may press a default button or close the dialog. The checks at the
    // end need the window still open and its engine not stopping.
    QTest::keyClick(Edit(1004).Editor(), Qt::Key_Return);
    Edit(1006).Editor()->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return Edit(1006).Editor()->hasFocus(); }));
    QTest::keyClicks(Edit(1006).Editor(), "b.txt");
    QTest::keyClick(Edit(1006).Editor(), Qt::Key_Return);
    // Typing into the file field must not reach the engine: the name set above stays, although
    // "b.txt" was typed.
    EXPECT_EQ(window->GetEngine().SelectedFileName(), "a.txt");
    EXPECT_TRUE(window->HasWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->GetEngine().Stopping());
  });
}

TEST_F(MainWindowTest, PeerSelectionShowsTheNameAndTakesTheAddress) {
  AddAddress("Broken", "bob.quill.test");
  struct Case {
    const char* name;
    int row;
    std::string field;
    std::string peer;
    std::vector<std::string> warnings;
  };
  // The refused entry comes first, while field and peer are still empty, so the empty values show
  // that nothing was taken over. After the valid case they would hold Bob's name and address.
  const Case cases[] = {
      {"address without at sign", 1, "", "", {Sjis("入力されたメールアドレスが正しくありません")}},
      {"valid entry", 0, "Bob", kBob, {}},
  };
  Run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      boxes.Clear();
      // Set before the click, because the click returns only when the dialog has closed again. Row
      // 0 is Bob's entry and row 1 the broken one added above.
      WhenModal<DlgSelectTo>([&](DlgSelectTo& select) {
        select.findChild<ListCtrlPlus*>()->SetItemSelected(c.row, true);
        select.DispatchCommand(kIdOk, 0);
      });
      dynamic_cast<QPushButton&>(Item(1003)).click();
      EXPECT_EQ(Edit(1004).GetControlText(), c.field);
      EXPECT_EQ(window->GetEngine().PeerAddress(), c.peer);
      EXPECT_EQ(boxes.Texts(), c.warnings);
    }
    // A chat line now goes to the entry's address; its row shows the own address.
    Edit(1001).SetControlText("hi\r\n");
    auto chats = network.SentWith(ExchangeKind::Chat);
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].to, kBob);
    EXPECT_EQ(ShownRows().back(), (EventRow{kAlice, "hi"}));
  });
}

// Without a peer the file list once showed the raw "BAD RECIPIENT" and left a
// wait dialog up; without a file the download added a row with no name.
TEST_F(MainWindowTest, FileListAndDownloadSayWhatIsMissingAndSendNothing) {
  struct Case {
    const char* name;
    std::string peer;
    int command;
    std::string warning;
  };
  const std::string noPeer = Sjis("相手先が選択されていません。");
  const Case cases[] = {
      {"file list without a peer", "", 1005, noPeer},
      {"file list from the menu without a peer", "", 230, noPeer},
      {"file list to an address without an at sign", "bob", 1005,
       Sjis("相手先のメールアドレスが正しくありません。")},
      {"download without a peer", "", 1007, noPeer},
      {"download without a file", kBob, 1007,
       Sjis("ダウンロードするファイルが選択されていません。")},
  };
  Run([&] {
    // A dialog that opens all the same is counted and closed; the main window
    // is modal too, and stays.
    int dialogs = 0;
    // The timer also fires inside the event loop of a dialog that blocks Command. Such a dialog is
    // closed after some 5 ms and counted, instead of hanging the test.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
      if (dialog != nullptr && dialog != window.get()) {
        ++dialogs;
        dialog->close();
      }
    });
    closer.start(5);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Edit(1004).SetControlText(c.peer);
      boxes.Clear();
      // Mail and rows are compared with their numbers before the command, since both may already
      // hold entries when a case starts. A refused command must add to neither.
      const std::size_t sent = network.Sent().size();
      const int rows = EventList().GetItemCount();
      Command(c.command);
      // Gives a dialog or row that was merely posted to the event loop the chance to appear before
      // the checks.
      QCoreApplication::processEvents();
      ASSERT_EQ(boxes.Entries().size(), 1u);
      EXPECT_EQ(boxes.Entries()[0].text, c.warning);
      EXPECT_EQ(boxes.Entries()[0].type, kMessageBoxWarning);
      EXPECT_EQ(network.Sent().size(), sent);
      EXPECT_EQ(EventList().GetItemCount(), rows);
    }
    EXPECT_EQ(dialogs, 0);
  });
}

// Bob answers each request as soon as it is sent: the file list's wait ends by
// itself when the answer has come, and the download runs in the background.
// (The download's first step takes away what came before its request, so an
// answer must not come earlier.)
TEST_F(MainWindowTest, FileListThroughTheWaitDialogThenDownloadInTheBackground) {
  const std::string content = RandomBytes(1000, 7);
  // Plays Bob's side from inside the send. A request for the list gets one entry; a request for
  // the file gets the whole content in one mail and then an empty mail that closes the transfer.
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.kind == ExchangeKind::Request) {
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileInfo), "world,a.txt,1000");
    } else if (mail.kind == ExchangeKind::FileRequest) {
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), Base64Text(content));
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), "");
    }
  };
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    CloseWaitsLeftAfter(kWaitLimit);
    WhenModal<FileSelectDlg>([&](FileSelectDlg& select) {
      // The answer "world,a.txt,1000" reaches the dialog without its first field, as name and size
      // in turn.
      EXPECT_EQ(select.fileList, (StringArray{"a.txt", "1000"}));
      select.findChild<ListCtrlPlus*>()->SetItemSelected(0, true);
      select.DispatchCommand(kIdOk, 0);
    });
    dynamic_cast<QPushButton&>(Item(1005)).click();
    // The click has returned, so the wait and the selection dialog are both over and the results
    // can be checked without waiting.
    EXPECT_EQ(network.SentWith(ExchangeKind::Request).size(), 1u);
    EXPECT_EQ(window->GetEngine().SelectedFileName(), "a.txt");
    EXPECT_EQ(Edit(1006).GetControlText(), "a.txt");

    dynamic_cast<QPushButton&>(Item(1007)).click();
    // Right after the click the main window is still the topmost modal one: the download has
    // opened no wait dialog and the user can go on working.
    EXPECT_EQ(QApplication::activeModalWidget(), window.get());
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ShownTransfers() ==
                 std::vector<std::vector<std::string>>{{kBob, "a.txt", Sjis("完了")}};
        },
        20000));
    EXPECT_EQ(ReadFileBytes(StartFolder() + "/Down/a.txt"), content);
    // The row in the event list may come a little later than the state in the transfer list, so it
    // has its own wait.
    ASSERT_TRUE(WaitUntil([&] { return NewestRowIs({kBob, Sjis("a.txtのダウンロード終了")}); }));
    EXPECT_EQ(network.SentWith(ExchangeKind::FileRecv).size(), 1u);
  });
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(MainWindowTest, TheFileListOpensWithTheFileChosenBeforeSelected) {
  network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
    if (mail.kind != ExchangeKind::Request) return;
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileInfo), "world,a.txt,1,b.txt,2");
  };
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    std::vector<int> selectedWhenOpened;
    // The first pass opens without a selection (-1) and picks row 1, b.txt. The second pass
    // selects nothing itself and just confirms, so b.txt stays chosen only if the dialog opened
    // with row 1 selected.
    for (int row : {1, -1}) {
      CloseWaitsLeftAfter(kWaitLimit);
      WhenModal<FileSelectDlg>([&, row](FileSelectDlg& select) {
        auto* list = select.findChild<ListCtrlPlus*>();
        selectedWhenOpened.push_back(list->GetSelectedIndex());
        if (row >= 0) list->SetItemSelected(row, true);
        select.DispatchCommand(kIdOk, 0);
      });
      Command(1005);
    }
    EXPECT_EQ(selectedWhenOpened, (std::vector<int>{-1, 1}));
    EXPECT_EQ(window->GetEngine().SelectedFileName(), "b.txt");
  });
}

// The engine's progress reaches the transfer list: a first chunk of 600 bytes
// of the listed 1000 is shown before the rest comes.
TEST_F(MainWindowTest, TheTransferListShowsTheBytesOfTheListedSizeDuringTheDownload) {
  const std::string content = RandomBytes(1000, 9);
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileInfo), "world,a.txt,1000");
    // The size in the progress text comes from the file list, so the engine must have read that
    // mail before the download starts. The file is then set in the engine directly, without the
    // selection dialog.
    ASSERT_TRUE(WaitUntil([&] { return window->GetEngine().ListedSize("a.txt").has_value(); }));
    window->GetEngine().SetSelectedFileName("a.txt");
    // Sends 600 of the 1000 bytes and no end, which holds the download at 600 / 1000 = 60%. The
    // test can wait for that state without racing against the rest, which it delivers itself
    // further down.
    network.onSend = [&](const FakeMailNetwork::SentMail& mail) {
      if (mail.kind != ExchangeKind::FileRequest) return;
      network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData),
                      Base64Text(content.substr(0, 600)));
    };
    dynamic_cast<QPushButton&>(Item(1007)).click();
    const std::string expected = Sjis("受信 600 / 1,000 バイト (60%)");
    ASSERT_TRUE(WaitUntil(
        [&] {
          // The size is checked first, since the list has no row 0 until the download has been
          // added. Only the start of the text is compared, as more may follow the percentage.
          return ShownTransfers().size() == 1 && ShownTransfers()[0][2].starts_with(expected);
        },
        20000));
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData),
                    Base64Text(content.substr(600)));
    network.Deliver(kBob, kAlice, SubjectMarker(ExchangeKind::FileData), "");
    ASSERT_TRUE(WaitUntil([&] { return ShownTransfers()[0][2] == Sjis("完了"); }, 20000));
    EXPECT_EQ(ReadFileBytes(StartFolder() + "/Down/a.txt"), content);
  });
}

TEST_F(MainWindowTest, TheConnectionDialogsShowTheIntervalTheServersLoginDelayImposes) {
  network.loginDelay = 10000;
  const std::string expected = Sjis(
      "実際の受信間隔は 10 秒です。POP3サーバーがログインの間隔 (LOGIN-DELAY) に 10 "
      "秒を求めています。");
  Run([&] {
    // The engine learns the delay from the server while polling, so a dialog opened at once might
    // not show it yet. The 10000 milliseconds appear in the text as 10 seconds.
    ASSERT_TRUE(WaitUntil([&] { return window->GetEngine().LoginDelay() == 10000; }));
    std::string shown;
    WhenModal<ConnectionDlg>([&](ConnectionDlg& connection) {
      shown = connection.GetDlgItemText(1035);
      connection.DispatchCommand(kIdCancel, 0);
    });
    Command(234);
    EXPECT_EQ(shown, expected) << "from the mail menu";
    // Emptied so that the second check cannot pass on the text read from the first dialog.
    shown.clear();
    WhenModal<FirstInputDlg>([&](FirstInputDlg& settings) {
      // Command 1017 opens the connection dialog from within the settings dialog. Its handler is
      // therefore set inside the outer one, before the command that blocks on it.
      WhenModal<ConnectionDlg>([&](ConnectionDlg& connection) {
        shown = connection.GetDlgItemText(1035);
        connection.DispatchCommand(kIdCancel, 0);
      });
      settings.DispatchCommand(1017, 0);
      settings.DispatchCommand(kIdCancel, 0);
    });
    Command(233);
    EXPECT_EQ(shown, expected) << "from the settings dialog";
  });
}

TEST_F(MainWindowTest, SettingsCommandSavesOnlyValidValuesConfirmedWithOk) {
  const MailSettings changed{"smtp.quill.test", "pop.quill.test", kAlice, "alice2", "secret2"};
  struct Case {
    const char* name;
    std::string smtp;
    bool ok;
    MailSettings kept;
    std::vector<std::string> warnings;
  };
  // The order matters: the first two cases expect the settings the test began with, and the last
  // one replaces them. Its warning only informs, so the new values are kept although a box was
  // shown.
  const Case cases[] = {
      {"cancel", changed.smtp, false, kAliceSettings, {}},
      {"invalid", "smtp", true, kAliceSettings, {Sjis("SMTPサーバー名称が正しくありません。")}},
      {"valid: the POP3 password goes in clear",
       changed.smtp,
       true,
       changed,
       {Sjis("暗号化が「なし」なので、POP3のパスワードは暗号化されずにPOP3サーバー "
             "pop.quill.test に送られます。")}},
  };
  Run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      boxes.Clear();
      WhenModal<FirstInputDlg>([&](FirstInputDlg& dialog) {
        // The dialog must open with the values the engine uses at that moment, not with those of
        // an earlier, cancelled attempt.
        EXPECT_EQ(dialog.user, window->GetEngine().Settings().user);
        dialog.SetDlgItemText(1013, c.smtp);
        dialog.SetDlgItemText(1015, changed.pop);
        dialog.SetDlgItemText(1016, changed.user);
        dialog.SetDlgItemText(1014, changed.pass);
        dialog.DispatchCommand(c.ok ? kIdOk : kIdCancel, 0);
      });
      Command(233);
      MailSettings now = window->GetEngine().Settings();
      MailSettings stored = LoadSettings();
      // The engine's settings and the stored ones are both compared, so a change that reached just
      // one of them fails the case.
      for (const MailSettings& s : {now, stored}) {
        EXPECT_EQ(s.smtp, c.kept.smtp);
        EXPECT_EQ(s.pop, c.kept.pop);
        EXPECT_EQ(s.user, c.kept.user);
        EXPECT_EQ(s.pass, c.kept.pass);
      }
      EXPECT_EQ(boxes.Texts(), c.warnings);
    }
  });
}

// The item of that text, also inside the menus of `actions`.
QAction* FindAction(const QList<QAction*>& actions, const QString& text) {
  // Goes depth first in menu order, and the first match wins. An action without a submenu is
  // passed over, a submenu without a match lets the search go on, and nullptr comes back when
  // nothing fits.
  for (QAction* action : actions) {
    if (action->text() == text) return action;
    if (action->menu() == nullptr) continue;
    if (QAction* inner = FindAction(action->menu()->actions(), text)) return inner;
  }
  return nullptr;
}

// The window manager may keep Alt+Space, and so the system menu, for itself.
TEST_F(MainWindowTest, TheVersionDialogOpensFromTheMenuBarAndTheSystemMenu) {
  Run([&] {
    // An action's text keeps its mnemonic mark, so "(&A)" and the dots belong to the text that is
    // looked for.
    const QString text = QString::fromUtf8("バージョン情報 Quillcourier(&A)...");
    for (const QList<QAction*>& menu :
         {window->GetMenu()->actions(), window->GetSystemMenu()->actions()}) {
      QAction* action = FindAction(menu, text);
      ASSERT_NE(action, nullptr);
      // Reset for each menu, or the system menu would pass on the dialog that the menu bar opened.
      bool opened = false;
      WhenModal<AboutDlg>([&](AboutDlg& about) {
        opened = true;
        about.EndDialog(kIdOk);
      });
      action->trigger();
      EXPECT_TRUE(opened);
    }
  });
}

// At 360 x 300 the list once vanished and the controls overlapped.
TEST_F(MainWindowTest, TheWindowDoesNotShrinkBelowItsTemplateSize) {
  Run([&] {
    // It opens wider than its template, for the chat's messages.
    const QSize templateSize = window->minimumSize();
    EXPECT_GT(window->width(), templateSize.width());
    EXPECT_EQ(window->height(), templateSize.height());
    // Brings the window to its minimum first, so the list's position is recorded at the very size
    // that the attempt at 360 x 300 has to end up with.
    window->resize(templateSize);
    QCoreApplication::processEvents();
    const QRect list = Item(1000).geometry();
    window->resize(360, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), templateSize);
    // Two pixels for each dialog unit: 306 * 2 = 612 and 325 * 2 = 650.
    EXPECT_EQ(window->ClientArea()->size(), QSize(612, 650)) << "306 x 325 dialog units";
    EXPECT_EQ(Item(1000).geometry(), list);
    // Width and height are limited separately. Asking for 100 more in width and 100 less in height
    // grants the width and leaves the height at the minimum.
    window->resize(templateSize + QSize(100, 0) - QSize(0, 100));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(templateSize.width() + 100, templateSize.height()));
  });
}

// The window may not be made smaller than it opens, so it must open small
// enough for a 1024 x 768 screen with a title bar and a panel of the desktop.
TEST_F(MainWindowTest, TheWindowFitsA1024By768ScreenWithItsTitleBarAndAPanel) {
  constexpr int kTitleBar = 32;
  constexpr int kPanel = 32;
  Run([&] {
    EXPECT_LE(window->width(), 1024);
    // A widget's height leaves out the frame of the window manager, so title bar and panel are
    // added. That leaves 768 - 64 = 704 pixels, of which the client area takes 650 and the menu
    // bar may use up to 54.
    EXPECT_LE(window->height() + kTitleBar + kPanel, 768) << window->height();
    EXPECT_GT(window->height(), window->ClientArea()->height()) << "the menu bar counts";
  });
}

TEST_F(MainWindowTest, AnchorsKeepTheButtonsInPlaceAndStretchTheList) {
  Run([&] {
    QWidget* client = Item(2).parentWidget();
    // QRect::right() is the last pixel inside the rectangle, so a control at x 500 with width 100
    // in a client of 612 gives 612 - 599 = 13, one more than the free space. The comparisons are
    // not affected, as each value is measured the same way.
    auto rightGap = [&](int id) { return client->width() - Item(id).geometry().right(); };
    auto bottomGap = [&](int id) { return client->height() - Item(id).geometry().bottom(); };
    const int downloadRight = rightGap(1007);
    const int listRight = rightGap(1000);
    const int listBottom = bottomGap(1000);
    const int closeBottom = bottomGap(2);
    const int sendRight = rightGap(1002);
    const QRect peerButton = Item(1003).geometry();
    const int listTop = Item(1000).geometry().top();
    // The template puts the close button a little left of the centre; it keeps that offset.
    const int closeFromCentre = Item(2).geometry().center().x() - client->width() / 2;
    // The steps add up: the window first grows by 240 x 160 and then shrinks to 120 x 70 above its
    // opening size, so the minimum height does not cut the second step short.
    for (QSize grow : {QSize(240, 160), QSize(-120, -90)}) {
      SCOPED_TRACE(grow.width());
      window->resize(window->size() + grow);
      QCoreApplication::processEvents();
      // Halving an odd width rounds, which can move the centre by a pixel.
      EXPECT_NEAR(Item(2).geometry().center().x() - client->width() / 2, closeFromCentre, 1);
      EXPECT_EQ(bottomGap(2), closeBottom);
      EXPECT_EQ(rightGap(1007), downloadRight);
      EXPECT_EQ(rightGap(1002), sendRight);
      EXPECT_EQ(rightGap(1000), listRight);
      EXPECT_EQ(bottomGap(1000), listBottom);
      EXPECT_EQ(Item(1003).geometry(), peerButton);
      EXPECT_EQ(Item(1000).geometry().top(), listTop);
    }
  });
}

}  // namespace

TEST_F(MainWindowTest, APeerAddedInTheAddressBookIsOfferedTheOwnKey) {
  Run([&] {
    WhenModal<InputDlg>([&](InputDlg& input) {
      input.SetDlgItemText(1011, "Carol");
      input.SetDlgItemText(1012, "carol@quill.test");
      // Confirming the input opens the address book, so its handler has to be ready before OK is
      // dispatched.
      WhenModal<DlgSelectTo>([](DlgSelectTo& book) { book.DispatchCommand(kIdCancel, 0); });
      input.DispatchCommand(kIdOk, 0);
    });
    Command(232);
    EXPECT_EQ(KeyOffersFrom(network, kAlice), (std::vector<std::string>{"carol@quill.test"}));
    EXPECT_EQ(window->GetEngine().KnownPeers().back(), "carol@quill.test");
  });
}

TEST_F(MainWindowTest, TheAddressBookSendsTheOwnKeyAgainThroughTheWindow) {
  Run([&] {
    WhenModal<DlgSelectTo>([&](DlgSelectTo& select) {
      select.findChild<ListCtrlPlus*>()->SetItemSelected(0, true);
      // The key goes out on this command itself: the dialog is cancelled afterwards, so no peer is
      // chosen and the offer is still sent.
      select.DispatchCommand(1052, 0);
      select.DispatchCommand(kIdCancel, 0);
    });
    dynamic_cast<QPushButton&>(Item(1003)).click();
    EXPECT_EQ(KeyOffersFrom(network, kAlice), (std::vector<std::string>{kBob}));
  });
}

// The window's mail goes through the sealing layer, whose reports reach the event list.
TEST_F(MainWindowTest, APeersKeyOfferIsShownAndAnsweredWithTheOwnKey) {
  SealedParty bob(network, clock, kBob);
  bob.WriteBook({kAlice});
  // Bob's offer is in the network before the window runs. His book lists Alice.
  ASSERT_TRUE(bob.sealing.OfferKey(bob.party.engine->Settings(), kAlice, {}).ok);
  Run([&] {
    EXPECT_TRUE(WaitUntil([&] { return KeyOffersFrom(network, kAlice).size() == 1; }));
    EXPECT_EQ(KeyOffersFrom(network, kAlice), std::vector<std::string>{kBob});
    // The answer and the row are waited for separately, so the test relies on no order between
    // them. Only the start of the message is compared.
    EXPECT_TRUE(WaitUntil([&] {
      for (const EventRow& row : ShownRows()) {
        if (row.address == kBob && row.message.starts_with(Sjis("鍵を受け取りました。"))) {
          return true;
        }
      }
      return false;
    }));
  });
}

// The address book's key button shows the safety number of the window's own key,
// from the key folder its exchange was built with.
TEST_F(MainWindowTest, TheAddressBookConfirmsThePeersKeyWithTheWindowsOwnKey) {
  TempFolder keyFolder;
  // The key folder is handed over at construction, so the fixture's window is replaced before Run
  // shows it.
  window = std::make_unique<CQuillcourierDlg>(
      notices, ExchangeParts{.network = &network, .clock = &clock, .keyFolder = keyFolder.Text()});
  SealedParty bob(network, clock, kBob);
  bob.WriteBook({kAlice});
  ASSERT_TRUE(bob.sealing.OfferKey(bob.party.engine->Settings(), kAlice, {}).ok);
  Run([&] {
    // Answering the offer made the own key.
    ASSERT_TRUE(WaitUntil([&] { return KeyOffersFrom(network, kAlice).size() == 1; }));
    IdentityKey own;
    // Reads the key the window has already made. Without the wait above, this call could create
    // the key itself.
    ASSERT_TRUE(ReadOrCreateIdentityKey(IdentityKeyPathIn(keyFolder.Text(), kAlice), own));
    const std::string number = SafetyNumber(own.publicKey, kAlice, bob.Own(), kBob);
    // Drops earlier boxes, so the single text counted below is the one from the key button.
    boxes.Clear();
    WhenModal<DlgSelectTo>([&](DlgSelectTo& book) {
      book.findChild<ListCtrlPlus*>()->SetItemSelected(0, true);
      book.DispatchCommand(1050, 0);
      book.DispatchCommand(kIdCancel, 0);
    });
    dynamic_cast<QPushButton&>(Item(1003)).click();
    const std::vector<std::string> texts = boxes.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(number.substr(0, number.size() / 2)), std::string::npos);
  });
  // Read back from the stored keys once the window is closed, so the confirmation must have been
  // saved and not just shown.
  std::optional<PeerKey> entry = FindPeerKey(LoadPeerKeys(GetSettingsPath()), kBob);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, PeerKey::State::Confirmed);
}
