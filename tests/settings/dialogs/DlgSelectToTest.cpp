/*
 * Drives the address book dialog and its entry dialog through real clicks and keys, then compares
 * the list, the message boxes and the stored files with what is expected. A test writes a book,
 * opens the dialog with RunModal and acts from the body; where a click opens the nested entry
 * dialog, an EntryAnswer created beforehand fills it in from a timer. BookKeyActions stands
 * between the dialog and the key files, so the key tests work on real stored keys while offers are
 * merely recorded. Program text is Shift_JIS and expectations are UTF-8, hence the conversions
 * around the comparisons.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "CodePage.h"
#include "Crypto.h"
#include "DialogFixture.h"
#include "DlgSelectTo.h"
#include "IdentityKey.h"
#include "InputDlg.h"
#include "KeyboardFocus.h"
#include "ListCtrlPlus.h"
#include "PeerKeyFile.h"
#include "QtTestApplication.h"
#include "SafetyNumber.h"
#include "SettingsFile.h"

namespace {

using Strings = std::vector<std::string>;

// Answers the next entry dialog once it runs: fills it and presses OK, or
// presses Escape.
class EntryAnswer {
 public:
  // The click that opens the entry dialog does not return until that dialog closes, so the test
  // body cannot fill it in. This timer keeps ticking inside the nested loop and does it instead.
  // The lambda copies the two pointers, not the texts, so the strings must outlive the answer; the
  // tests pass literals.
  EntryAnswer(const char* name, const char* address, bool accept = true) {
    QObject::connect(&timer_, &QTimer::timeout, [=, this] {
      auto* input = dynamic_cast<InputDlg*>(QApplication::activeModalWidget());
      if (input == nullptr) return;
      // One answer per object: the timer stops before OK or Escape is sent, so a later tick cannot
      // handle the same dialog twice.
      timer_.stop();
      // The QPointer turns null when the entry dialog is destroyed, which is how Done() notices
      // the end.
      input_ = input;
      caption_ = input->windowTitle().toStdString();
      // Read before the fields are overwritten below, so Found() gives what the dialog itself had
      // put there.
      found_ =
          SjisToUtf8(input->GetDlgItemText(1011)) + "|" + SjisToUtf8(input->GetDlgItemText(1012));
      input->SetDlgItemText(1011, Sjis(name));
      input->SetDlgItemText(1012, Sjis(address));
      if (accept) {
        ButtonOf(*input, kIdOk).click();
      } else {
        QTest::keyClick(input, Qt::Key_Escape);
      }
    });
    timer_.start(5);
  }

  // The caption doubles as the flag, so this relies on the entry dialog having a title that is not
  // empty.
  bool Opened() const { return !caption_.empty(); }
  // The add flow that opened the entry dialog has returned.
  bool Done() const { return Opened() && input_.isNull(); }
  const std::string& Caption() const { return caption_; }
  // "name|address" as the dialog opened, UTF-8.
  const std::string& Found() const { return found_; }

 private:
  QTimer timer_;
  QPointer<InputDlg> input_;
  std::string caption_;
  std::string found_;
};

// The program's keys as the exchange keeps them, on the start folder's
// address book and the user's key folder; the offers are only recorded.
class BookKeyActions : public PeerKeyActions {
 public:
  // Reports success without sending anything; the order of the calls can be checked in `offered`.
  bool OfferKey(const std::string& peer) override {
    offered.push_back(peer);
    return true;
  }
  // Looks the key up under the address currently in the settings. The result points into this
  // object, so it is valid only while the object lives, and the next call reads into the same
  // storage.
  const IdentityKey* OwnKey(std::string* problem) override {
    if (!ReadOrCreateIdentityKey(IdentityKeyPath(LoadSettings().email), own_, problem)) {
      return nullptr;
    }
    return &own_;
  }
  // An own key that cannot be had gives nullopt, with `problem` handed on to the read. Otherwise
  // the outcome is that of ConfirmPeerKey on the settings folder, so a confirmation made through
  // the dialog can be read back from disk.
  std::optional<KeyConfirmation> ConfirmKey(const std::string& peer, const std::string& typedNumber,
                                            std::string* problem) override {
    const IdentityKey* own = OwnKey(problem);
    if (own == nullptr) return std::nullopt;
    return ConfirmPeerKey(GetSettingsPath(), peer, own->publicKey, LoadSettings().email,
                          typedNumber);
  }
  Strings offered;

 private:
  IdentityKey own_;
};

class DlgSelectToTest : public DialogTest {
 protected:
  // Writes the address book, entries "name|address" in UTF-8.
  static void WriteBook(const Strings& entries) {
    EnsureSettingsFile();
    for (const std::string& entry : entries) {
      // Splits at the first bar: "b|b@x" has it at 1, giving the name "b" and the address "b@x".
      // An entry without a bar would be taken whole as both name and address.
      std::size_t bar = entry.find('|');
      AddAddress(Utf8ToSjis(entry.substr(0, bar)), Utf8ToSjis(entry.substr(bar + 1)));
    }
  }
  // Loads the book again instead of asking the dialog, so a change that reached the list but not
  // the file shows up.
  static Strings Book() {
    Strings entries;
    for (const AddressEntry& e : LoadAddressBook()) {
      entries.push_back(SjisToUtf8(e.name) + "|" + SjisToUtf8(e.email));
    }
    return entries;
  }
};

TEST_F(DlgSelectToTest, ShowsTheAddressBookThenTheAddRow) {
  struct Case {
    const char* name;
    Strings book;
    Strings rows;
  };
  // The case without a file has to come first, because nothing removes the book between the cases.
  const Case cases[] = {
      {"no file", {}, {"新規追加|"}},
      {"two entries",
       {"太郎|taro@example.jp", "b|b@example.jp"},
       {"太郎|taro@example.jp", "b|b@example.jp", "新規追加|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.book.empty()) WriteBook(c.book);
    DlgSelectTo dialog;
    RunModal(dialog, [&] {
      ListCtrlPlus& list = ListOf(dialog);
      EXPECT_EQ(Rows(list), c.rows);
      EXPECT_EQ(list.horizontalHeaderItem(0)->text(), QString::fromUtf8("名前"));
      EXPECT_EQ(list.horizontalHeaderItem(1)->text(), QString::fromUtf8("メールアドレス"));
      EXPECT_EQ(list.GetColumnWidth(0), 100);
      EXPECT_EQ(list.GetExtendedStyle(), kListExtendedGridLines | kListExtendedFullRowSelect);
      EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
      ButtonOf(dialog, kIdCancel).click();
    });
  }
}

// The entry dialog is expected from a click on the name cell that carries the add row's label, and
// not from the empty cell beside it. An entry of the same name opens it too, although it is not
// the last row. An empty name or address adds nothing and shows no message, while the address "@"
// is refused with one.
TEST_F(DlgSelectToTest, ClickOnTheAddRowAddsACheckedEntry) {
  struct Case {
    const char* name;
    Strings book;
    int row;  // -1: the last row
    int column;
    const char* entryName;
    const char* entryAddress;
    bool accept;
    bool opened;
    Strings rows;     // the list afterwards
    Strings message;  // UTF-8
  };
  const Case cases[] = {
      {"valid entry",
       {},
       -1,
       0,
       "花子",
       "hanako@example.jp",
       true,
       true,
       {"花子|hanako@example.jp", "新規追加|"},
       {}},
      {"address of one at sign",
       {},
       -1,
       0,
       "a",
       "@",
       true,
       true,
       {"新規追加|"},
       {"入力されたメールアドレスが正しくありません"}},
      {"empty name", {}, -1, 0, "", "a@b", true, true, {"新規追加|"}, {}},
      {"empty address", {}, -1, 0, "a", "", true, true, {"新規追加|"}, {}},
      {"cancelled", {}, -1, 0, "a", "a@b", false, true, {"新規追加|"}, {}},
      {"empty cell of the add row", {}, -1, 1, "a", "a@b", true, false, {"新規追加|"}, {}},
      {"ordinary entry", {"x|x@y"}, 0, 0, "a", "a@b", true, false, {"x|x@y", "新規追加|"}, {}},
      {"entry named like the add row",
       {"新規追加|n@x"},
       0,
       0,
       "c",
       "c@d",
       true,
       true,
       {"新規追加|n@x", "c|c@d", "新規追加|"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty book still creates the settings file, unlike the case without a file in the
    // previous test.
    WriteBook(c.book);
    boxes_.Clear();
    DlgSelectTo dialog;
    // Must exist before the click below, which returns only after the entry dialog has closed.
    // Where no dialog is expected, the timer finds none and ends with the object at the end of the
    // iteration.
    EntryAnswer answer(c.entryName, c.entryAddress, c.accept);
    RunModal(dialog, [&] {
      ListCtrlPlus& list = ListOf(dialog);
      // With an empty book the list has one row, so -1 becomes row 0, the add row.
      ClickCell(list, c.row >= 0 ? c.row : list.GetItemCount() - 1, c.column);
      EXPECT_EQ(answer.Opened(), c.opened);
      if (c.opened) {
        EXPECT_EQ(answer.Caption(), "アドレス入力");
      }
      EXPECT_EQ(Rows(list), c.rows);
      ButtonOf(dialog, kIdCancel).click();
    });
    // The add row is part of the list but not of the book, so the last expected row is left out:
    // two rows shown mean one entry stored.
    Strings stored(c.rows.begin(), c.rows.end() - 1);
    EXPECT_EQ(Book(), stored);
    Strings expected;
    for (const std::string& m : c.message) expected.push_back(Utf8ToSjis(m));
    EXPECT_EQ(boxes_.Texts(), expected);
    // AddAddress would otherwise add the next case's entries to those of this one.
    std::filesystem::remove(SettingsFilePath());
  }
}

// OK closes the dialog with kIdOk whatever is selected, so a caller has to look at the address: it
// is empty both without a selection and for the add row, whose label still arrives as the name.
TEST_F(DlgSelectToTest, OkTakesTheSelectedRow) {
  struct Case {
    const char* name;
    int selected;  // -1: none
    bool doubleClick;
    const char* resultName;
    const char* resultAddress;
  };
  const Case cases[] = {
      {"nothing selected", -1, false, "", ""},
      {"second entry", 1, false, "b", "b@x"},
      {"add row", 2, false, "新規追加", ""},
      {"double click", 0, true, "a", "a@x"},
  };
  WriteBook({"a|a@x", "b|b@x"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DlgSelectTo dialog;
    int result = RunModal(dialog, [&] {
      ListCtrlPlus& list = ListOf(dialog);
      if (c.doubleClick) {
        // The double click has to end the run by itself; pressing OK as well would hide that it
        // did not.
        DoubleClickCell(list, c.selected, 0);
        return;
      }
      if (c.selected >= 0) list.SetItemSelected(c.selected, true);
      ButtonOf(dialog, kIdOk).click();
    });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(SjisToUtf8(dialog.name), c.resultName);
    EXPECT_EQ(SjisToUtf8(dialog.address), c.resultAddress);
  }
}

// In edit mode the entry dialog comes up without a click, so the body cannot simply check the list
// after an action of its own. It leaves a RunWhen behind and returns, and the checks follow once
// the entry dialog is gone.
TEST_F(DlgSelectToTest, RegistrationModeOpensTheEntryDialogAtOnceAndStaysOpen) {
  struct Case {
    const char* name;
    bool accept;
    Strings rows;
  };
  const Case cases[] = {
      {"cancelled", false, {"新規追加|"}},
      {"accepted", true, {"c|c@d", "新規追加|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnsureSettingsFile();
    DlgSelectTo dialog;
    dialog.editMode = true;
    EntryAnswer answer("c", "c@d", c.accept);
    int result = RunModal(dialog, [&] {
      // Done() is awaited and not Opened(), which already holds while the entry dialog is on
      // screen and the list has not changed yet. The lambdas run after the body has returned; they
      // refer to locals of the test, which last until RunModal is over.
      RunWhen(
          dialog, [&] { return answer.Done(); },
          [&] {
            EXPECT_TRUE(dialog.HasWindow());
            EXPECT_EQ(Rows(ListOf(dialog)), c.rows);
            ButtonOf(dialog, kIdCancel).click();
          });
    });
    EXPECT_EQ(result, kIdCancel);
    EXPECT_EQ(Book(), Strings(c.rows.begin(), c.rows.end() - 1));
    std::filesystem::remove(SettingsFilePath());
  }
}

TEST_F(DlgSelectToTest, EntryDialogShowsItsFieldsAndTakesTheCaption) {
  InputDlg input;
  input.caption = Sjis("宛先");
  input.name = "n";
  input.address = "n@x";
  int result = RunModal(input, [&] {
    EXPECT_EQ(input.windowTitle(), QString::fromUtf8("宛先"));
    EXPECT_EQ(input.GetDlgItemText(1011), "n");
    EXPECT_EQ(input.GetDlgItemText(1012), "n@x");
    // The blanks around the name must come back unchanged: the dialog does not trim what it hands
    // over.
    input.SetDlgItemText(1011, " m ");
    ButtonOf(input, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(input.name, " m ");
  EXPECT_EQ(input.address, "n@x");
}

// The template puts OK first; the name field must take what is typed first.
TEST_F(DlgSelectToTest, EntryDialogTakesWhatIsTypedFirstAsTheName) {
  InputDlg input;
  int result = RunModal(input, [&] {
    // Key events need a focused widget to go to. A failed ASSERT leaves just this lambda, and the
    // dialog then stays open until the guard in RunModal ends it.
    ASSERT_TRUE(WaitUntil([] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_EQ(FocusedControlId(), 1011);
    QTest::keyClicks(QApplication::focusWidget(), "Carol");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "carol@quill.test");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(input.name, "Carol");
  EXPECT_EQ(input.address, "carol@quill.test");
}

}  // namespace

namespace {

// The safety number is computed from both addresses as well as both keys, so the tests must use
// the very address that OwnKey() puts in the settings.
const std::string kOwnAddress = "me@x";

// Random bytes stand in for a peer's public key, so two calls give different keys for all
// practical purposes. Safety numbers change from run to run and have to be computed, not written
// down.
PublicKey RandomKey() {
  PublicKey key;
  RandomBytes(key.data(), key.size());
  return key;
}

// Both halves of a safety number, each on a line.
std::string OnTwoLines(std::string number) {
  // Overwrites the middle character, which must be the gap between the halves: in "12345 67890",
  // 11 characters long, index 5 is the blank. The argument is a copy, so the caller's number stays
  // on one line.
  number[number.size() / 2] = '\n';
  return number;
}

// The own address in the settings and its key pair.
PublicKey OwnKey() {
  // Changes the address within the loaded settings so that the other values are saved back as they
  // were. BookKeyActions later looks for the key under this stored address and so finds the same
  // pair.
  MailSettings settings = LoadSettings();
  settings.email = kOwnAddress;
  SaveSettings(settings);
  IdentityKey own;
  EXPECT_TRUE(ReadOrCreateIdentityKey(IdentityKeyPath(kOwnAddress), own));
  return own.publicKey;
}

}  // namespace

// All steps share one stored book, so their order counts: cancelling must leave the key
// unconfirmed, and the confirming step comes last because its effect stays on disk.
TEST_F(DlgSelectToTest, KeyColumnShowsStateAndSafetyNumberAndTheKeyButtonConfirms) {
  WriteBook({"a|a@x", "b|b@x"});
  const PublicKey peerKey = RandomKey();
  ASSERT_EQ(ReceivePeerKey(GetSettingsPath(), "b@x", peerKey, false), KeyReceipt::Stored);
  // OwnKey() also stores the own address, so it has to run before the dialog first asks
  // BookKeyActions for the own key.
  const std::string number = SafetyNumber(OwnKey(), kOwnAddress, peerKey, "b@x");
  const std::string received = "受信済み (未確認) " + number;
  struct Step {
    const char* name;
    int selected;
    int answer;
    // What the row of b@x shows after the button was pressed, also in the steps that select nobody
    // or the other peer.
    std::string column;
    std::string box;
  };
  const Step steps[] = {
      {"no row selected", -1, kIdOk, received, "相手を選んでください。"},
      {"a peer without a key", 0, kIdOk, received, "この相手の鍵はまだ届いていません。"},
      {"cancelled", 1, kIdCancel, received, "安全番号:\n" + OnTwoLines(number)},
      {"confirmed", 1, kIdOk, "確認済み " + number, "安全番号:\n" + OnTwoLines(number)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    boxes_.Clear();
    // Set before the run because the box is answered while the click on the key button is still in
    // progress.
    boxes_.SetAnswer(step.answer);
    BookKeyActions keys;
    DlgSelectTo dialog;
    dialog.keyActions = &keys;
    RunModal(dialog, [&] {
      ListCtrlPlus& list = ListOf(dialog);
      EXPECT_EQ(list.horizontalHeaderItem(2)->text(), QString::fromUtf8("鍵と安全番号"));
      EXPECT_EQ(SjisToUtf8(list.GetItemText(0, 2)), "鍵待ち");
      if (step.selected >= 0) list.SetItemSelected(step.selected, true);
      ButtonOf(dialog, 1050).click();
      EXPECT_EQ(SjisToUtf8(list.GetItemText(1, 2)), step.column);
      ButtonOf(dialog, kIdCancel).click();
    });
    ASSERT_EQ(boxes_.Texts().size(), 1u);
    EXPECT_NE(SjisToUtf8(boxes_.Texts()[0]).find(step.box), std::string::npos)
        << SjisToUtf8(boxes_.Texts()[0]);
  }
  // Index 1 is b@x, the second entry written to the book.
  EXPECT_EQ(LoadPeerKeys(GetSettingsPath())[1].state, PeerKey::State::Confirmed);
}

TEST_F(DlgSelectToTest, TwoKeysOfferedShowTwoNumbersAndTheOneTheUserAcceptsIsConfirmed) {
  WriteBook({"b|b@x"});
  const PublicKey first = RandomKey();
  const PublicKey second = RandomKey();
  ReceivePeerKey(GetSettingsPath(), "b@x", first, false);
  // A different key arriving before the first is confirmed does not replace it; both are kept
  // until the user decides.
  ASSERT_EQ(ReceivePeerKey(GetSettingsPath(), "b@x", second, false), KeyReceipt::SecondKey);
  const PublicKey own = OwnKey();
  const std::string numbers[] = {SafetyNumber(own, kOwnAddress, first, "b@x"),
                                 SafetyNumber(own, kOwnAddress, second, "b@x")};
  // The first box shows the number of the first key and is refused, which brings up the box for
  // the second; accepting that one confirms the second key.
  boxes_.QueueAnswers({kIdCancel, kIdOk});
  BookKeyActions keys;
  DlgSelectTo dialog;
  dialog.keyActions = &keys;
  RunModal(dialog, [&] {
    ListCtrlPlus& list = ListOf(dialog);
    EXPECT_EQ(SjisToUtf8(list.GetItemText(0, 2)),
              "受信済み・別の鍵が二つ (未確認) " + numbers[0] + " / " + numbers[1]);
    list.SetItemSelected(0, true);
    ButtonOf(dialog, 1050).click();
    EXPECT_EQ(SjisToUtf8(list.GetItemText(0, 2)), "確認済み " + numbers[1]);
    ButtonOf(dialog, kIdCancel).click();
  });
  ASSERT_EQ(boxes_.Texts().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(SjisToUtf8(boxes_.Texts()[i]).find("安全番号:\n" + OnTwoLines(numbers[i])),
              std::string::npos);
  }
  std::optional<PeerKey> entry = FindPeerKey(LoadPeerKeys(GetSettingsPath()), "b@x");
  EXPECT_TRUE(entry->key == second);
  // Once one key is accepted the other must be gone, or the entry would still offer a choice.
  EXPECT_FALSE(entry->newKey);
}

TEST_F(DlgSelectToTest, ThePlainButtonAllowsAndForbidsPlainAndTheResendButtonOffersTheKey) {
  WriteBook({"a|a@x", "b|b@x"});
  const PublicKey peerKey = RandomKey();
  ReceivePeerKey(GetSettingsPath(), "b@x", peerKey, false);
  const PublicKey own = OwnKey();
  const std::string number = SafetyNumber(own, kOwnAddress, peerKey, "b@x");
  ASSERT_EQ(ConfirmPeerKey(GetSettingsPath(), "b@x", own, kOwnAddress, number),
            KeyConfirmation::Confirmed);
  // Loads the peers from disk at each call, so it sees what the dialog has saved so far. The entry
  // for b@x must exist, since the result is dereferenced.
  auto plainAllowed = [] {
    return FindPeerKey(LoadPeerKeys(GetSettingsPath()), "b@x")->allowPlain;
  };
  BookKeyActions keys;
  // A reference, not a copy: it shows the offers made while the dialog is running.
  const Strings& offered = keys.offered;
  DlgSelectTo dialog;
  dialog.keyActions = &keys;
  RunModal(dialog, [&] {
    ListCtrlPlus& list = ListOf(dialog);
    ButtonOf(dialog, 1052).click();
    EXPECT_TRUE(offered.empty()) << "nobody selected";
    // A peer without a confirmed key exchanges in clear already.
    list.SetItemSelected(0, true);
    ButtonOf(dialog, 1051).click();
    EXPECT_TRUE(SjisToUtf8(list.GetItemText(0, 2)) == "鍵待ち");
    ButtonOf(dialog, 1052).click();

    list.SetItemSelected(0, false);
    list.SetItemSelected(1, true);
    // Allowing plain text has to be agreed to: the first press is refused and must change nothing,
    // the second is accepted and must reach the file and the column.
    boxes_.SetAnswer(kIdCancel);
    ButtonOf(dialog, 1051).click();
    EXPECT_FALSE(plainAllowed());
    boxes_.SetAnswer(kIdOk);
    ButtonOf(dialog, 1051).click();
    EXPECT_TRUE(plainAllowed());
    EXPECT_EQ(SjisToUtf8(list.GetItemText(1, 2)), "確認済み 平文も可 " + number);
    // Forbidding again asks nothing.
    const std::size_t asked = boxes_.Texts().size();
    ButtonOf(dialog, 1051).click();
    EXPECT_FALSE(plainAllowed());
    EXPECT_EQ(boxes_.Texts().size(), asked);
    EXPECT_EQ(SjisToUtf8(list.GetItemText(1, 2)), "確認済み " + number);
    ButtonOf(dialog, 1052).click();
    ButtonOf(dialog, kIdCancel).click();
  });
  EXPECT_EQ(offered, (std::vector<std::string>{"a@x", "b@x"}));
  const std::vector<std::string> texts = boxes_.Texts();
  // Four boxes: one for resending with nobody selected, one for the plain button on a@x, and two
  // for b@x, refused and then accepted. The two offers and the forbidding add none.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(SjisToUtf8(texts[0]), "相手を選んでください。");
  EXPECT_EQ(SjisToUtf8(texts[1]), "鍵を確認していない相手とは、今も平文でやり取りしています。");
  for (int i : {2, 3}) {
    EXPECT_NE(SjisToUtf8(texts[i]).find("暗号化せずに送り"), std::string::npos);
  }
}

namespace {

// b@x with a confirmed key, plain exchanges allowed; its safety number.
std::string ConfirmBobsKey() {
  // Needs b@x in the address book already. It goes through the steps of a real exchange: the key
  // arrives, its number is computed and given back as the typed one, and plain text is allowed
  // last. The number is returned because the key column shows it.
  const PublicKey peerKey = RandomKey();
  ReceivePeerKey(GetSettingsPath(), "b@x", peerKey, false);
  const PublicKey own = OwnKey();
  const std::string number = SafetyNumber(own, kOwnAddress, peerKey, "b@x");
  EXPECT_EQ(ConfirmPeerKey(GetSettingsPath(), "b@x", own, kOwnAddress, number),
            KeyConfirmation::Confirmed);
  EXPECT_TRUE(SetPlainAllowed(GetSettingsPath(), "b@x", true));
  return number;
}

}  // namespace

// A key is confirmed for one address: a new name keeps it, a new address is a new peer.
TEST_F(DlgSelectToTest, EditingAnEntryKeepsItsKeyForANewNameAndDropsItForANewAddress) {
  struct Case {
    const char* what;
    const char* name;
    const char* address;
    bool accept;
    Strings book;            // afterwards
    const char* keyKeptFor;  // the address whose entry keeps the key, or none
    const char* introduced;  // the new address offered the own key, or none
    const char* box;         // UTF-8, or none
  };
  // Addresses are compared without regard to letter case. "B@X" is therefore still b@x, keeping
  // its key and taking the new spelling, while "A@x" collides with the entry a@x and is refused.
  const Case cases[] = {
      {"a new name", "Bob 山田", "b@x", true, {"a|a@x", "Bob 山田|b@x"}, "b@x", nullptr, nullptr},
      {"the address in other letter case",
       "b",
       "B@X",
       true,
       {"a|a@x", "b|B@X"},
       "B@X",
       nullptr,
       nullptr},
      {"a new address", "b", "b2@x", true, {"a|a@x", "b|b2@x"}, nullptr, "b2@x", nullptr},
      {"the address of another entry",
       "b",
       "A@x",
       true,
       {"a|a@x", "b|b@x"},
       "b@x",
       nullptr,
       "このメールアドレスはすでにアドレス帳にあります。"},
      {"an unusable address",
       "b",
       "@",
       true,
       {"a|a@x", "b|b@x"},
       "b@x",
       nullptr,
       "入力されたメールアドレスが正しくありません"},
      {"cancelled", "c", "c@x", false, {"a|a@x", "b|b@x"}, "b@x", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a new book each time, as the previous case may have renamed b or moved it to
    // another address. ConfirmBobsKey then makes another random key, so the number is taken anew
    // too.
    std::filesystem::remove(SettingsFilePath());
    WriteBook({"a|a@x", "b|b@x"});
    const std::string number = ConfirmBobsKey();
    boxes_.Clear();
    BookKeyActions keys;
    const Strings& offered = keys.offered;
    DlgSelectTo dialog;
    dialog.keyActions = &keys;
    EntryAnswer answer(c.name, c.address, c.accept);
    RunModal(dialog, [&] {
      ListCtrlPlus& list = ListOf(dialog);
      list.SetItemSelected(1, true);
      ButtonOf(dialog, 1053).click();
      EXPECT_EQ(answer.Caption(), "宛先の編集");
      EXPECT_EQ(answer.Found(), "b|b@x");
      Strings rows = c.book;
      rows.push_back("新規追加|");
      EXPECT_EQ(Rows(list), rows);
      EXPECT_EQ(SjisToUtf8(list.GetItemText(1, 2)),
                c.keyKeptFor ? "確認済み 平文も可 " + number : std::string("鍵待ち"));
      ButtonOf(dialog, kIdCancel).click();
    });
    EXPECT_EQ(Book(), c.book);
    const std::vector<PeerKey> peers = LoadPeerKeys(GetSettingsPath());
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].state, PeerKey::State::None);
    // keyKeptFor serves as a yes or no here; the address itself was compared through Book().
    if (c.keyKeptFor) {
      EXPECT_EQ(peers[1].state, PeerKey::State::Confirmed);
      EXPECT_TRUE(peers[1].allowPlain);
    } else {
      // Comparing with an entry that has just the name and address filled in covers all that the
      // comparison of PeerKey looks at, without naming the fields one by one.
      PeerKey fresh;
      fresh.name = peers[1].name;
      fresh.email = peers[1].email;
      EXPECT_TRUE(peers[1] == fresh) << "nothing of the old address's key, plain or seal stays";
    }
    // Only a changed address introduces the own key; a refused, cancelled or merely renamed entry
    // must send no offer.
    EXPECT_EQ(offered, c.introduced ? Strings{c.introduced} : Strings{});
    EXPECT_EQ(boxes_.Texts(), c.box ? Strings{Utf8ToSjis(c.box)} : Strings{});
  }
}

// Runs without keyActions: deleting an entry together with its keys needs no access to the own
// key.
TEST_F(DlgSelectToTest, DeletingAnEntryAsksFirstAndTakesItsKeysAlong) {
  WriteBook({"a|a@x", "b|b@x"});
  ConfirmBobsKey();
  boxes_.Clear();
  DlgSelectTo dialog;
  RunModal(dialog, [&] {
    ListCtrlPlus& list = ListOf(dialog);
    ButtonOf(dialog, 1054).click();
    // Row 2 is the add row, after the entries at 0 and 1. It can be selected like an entry but
    // must be treated as if nobody were.
    list.SetItemSelected(2, true);
    ButtonOf(dialog, 1054).click();
    EXPECT_EQ(list.GetItemCount(), 3) << "neither nobody nor the add row is deleted";

    list.SetItemSelected(1, true);
    boxes_.SetAnswer(kIdCancel);
    ButtonOf(dialog, 1054).click();
    EXPECT_EQ(Book(), (Strings{"a|a@x", "b|b@x"}));
    boxes_.SetAnswer(kIdOk);
    ButtonOf(dialog, 1054).click();
    EXPECT_EQ(Rows(list), (Strings{"a|a@x", "新規追加|"}));
    ButtonOf(dialog, kIdCancel).click();
  });
  EXPECT_EQ(Book(), Strings{"a|a@x"});
  // The key goes with the entry, so adding the same address later does not bring back an old
  // confirmation.
  EXPECT_EQ(FindPeerKey(LoadPeerKeys(GetSettingsPath()), "b@x"), std::nullopt);
  const Strings texts = boxes_.Texts();
  // Two boxes for the presses without a peer, then the question twice, once cancelled and once
  // accepted.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(SjisToUtf8(texts[0]), "相手を選んでください。");
  EXPECT_EQ(SjisToUtf8(texts[1]), "相手を選んでください。");
  for (int i : {2, 3}) {
    EXPECT_EQ(SjisToUtf8(texts[i]),
              "b <b@x>\nこの宛先を削除してもよろしいですか？受け取った鍵と確認も一緒に消えます。");
  }
}

TEST_F(DlgSelectToTest, TheOnlyEntryIsSelectedAtOnceAndLongNamesAreShownWhole) {
  // Both texts are far longer than the usual cells; the name column, 100 pixels wide for short
  // names, has to grow to show this one.
  const std::string name = "山田太郎（経理部 第二課・東京本社勤務）";
  const std::string address = "taro.yamada.accounting.second@headoffice.example.co.jp";
  WriteBook({name + "|" + address});
  DlgSelectTo dialog;
  const int result = RunModal(dialog, [&] {
    ListCtrlPlus& list = ListOf(dialog);
    // Nothing has been clicked yet: with a single entry the dialog selects it itself, which lets
    // OK below return its address at once.
    EXPECT_TRUE(list.IsItemSelected(0));
    for (int column : {0, 1}) {
      const QString text = QString::fromStdString(SjisToUtf8(list.GetItemText(0, column)));
      EXPECT_GT(list.GetColumnWidth(column), list.fontMetrics().horizontalAdvance(text))
          << "column " << column;
    }
    const int columns = list.GetColumnWidth(0) + list.GetColumnWidth(1) + list.GetColumnWidth(2);
    // Wider than the list, the columns scroll sideways by pixels to their far end: by
    // whole columns, the end of a name wider than the list would never show.
    ASSERT_GT(columns, list.viewport()->width());
    // For example, columns of 900 pixels in a viewport of 300 must give a maximum of 600;
    // scrolling by columns would count columns here instead.
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), columns - list.viewport()->width());
    ButtonOf(dialog, kIdOk).click();
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(SjisToUtf8(dialog.address), address);
}
