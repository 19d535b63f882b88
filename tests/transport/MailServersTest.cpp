/*
 * Runs MailClient against the real SMTP and POP3 servers on this machine: mails go from alice_ to
 * bob_ and are read back out of bob's mailbox. Each subject is built by Marker and each fetch
 * names the subject it wants, so the tests can share one mailbox without taking each other's
 * mails. Because delivery lags behind the send, the tests poll with WaitFor instead of fetching
 * once. The recorder boxes_ catches the message boxes of the client, so a test can demand silence
 * or an exact text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <set>
#include <thread>

#include "CodePage.h"
#include "JapaneseText.h"
#include "LocalAccountsTest.h"
#include "LocalMailServers.h"
#include "MailClient.h"
#include "MessageBoxRecorder.h"
#include "TextUtil.h"

namespace {

using namespace std::chrono_literals;

// Delivery is asynchronous: a mail may reach the mailbox a little after its
// final 250.
constexpr auto kDeliveryBound = 30s;

class MailServers : public LocalAccountsTest {
 protected:
  // A subject that no other test or run shares.
  static std::string Marker(const std::string& what) {
    // The counter separates the calls within one process and the process id separates processes:
    // the third call in process 4711 for "periods" gives "/////QC test periods 4711-3/////".
    static int counter = 0;
    return "/////QC test " + what + " " + std::to_string(getpid()) + "-" +
           std::to_string(++counter) + "/////";
  }

  // Opens one SMTP session per mail. With convertBody false the body goes out as it stands, which
  // the base64 chunk needs.
  void Send(const std::string& subject, const std::string& body, bool convertBody = true) {
    MailClient client;
    client.convertBody = convertBody;
    client.SendMail(kMailServerHost, alice_.address, bob_.address, subject, body);
  }

  // One POP3 session with a client of its own, so threads may call it at the same time. Without an
  // account it reads bob's mailbox.
  int Fetch(StringArray& mails, const std::string& marker, int deleteFlag = 1,
            const MailAccount* account = nullptr) {
    const MailAccount& owner = account != nullptr ? *account : bob_;
    return MailClient().FetchMails(kMailServerHost, owner.user, owner.password, mails, deleteFlag,
                                   marker);
  }

  // Polls until `count` marked mails are in bob's mailbox; with deleting,
  // the mails taken by every poll are gathered.
  StringArray WaitFor(const std::string& marker, std::size_t count, int deleteFlag = 1) {
    StringArray gathered;
    auto deadline = std::chrono::steady_clock::now() + kDeliveryBound;
    // A count of 0 returns at once without any fetch, which the test of two concurrent fetches
    // relies on when nothing is left over.
    while (gathered.size() < count && std::chrono::steady_clock::now() < deadline) {
      StringArray mails;
      Fetch(mails, marker, deleteFlag);
      // Deleted mails do not come back in the next poll, so each take is added. Without deletion
      // every poll sees the same mails again: adding them up would turn 2 arrived mails into 4
      // after two polls and end a wait for 3 too early.
      if (deleteFlag != 0) {
        gathered.insert(gathered.end(), mails.begin(), mails.end());
      } else {
        gathered = mails;
      }
      if (gathered.size() < count) std::this_thread::sleep_for(50ms);
    }
    // This check does not end the test, so callers assert the size before they index into the
    // result.
    EXPECT_EQ(gathered.size(), count) << "for " << marker;
    return gathered;
  }

  MessageBoxRecorder boxes_;
};

TEST_F(MailServers, TakesTheMarkedMailAndLeavesTheOthers) {
  std::string other = Marker("other");
  std::string marker = Marker("marked");
  Send(other, "not for this kind");
  // The other mail must be in the mailbox before the marked one is fetched. Otherwise the test
  // could pass without the fetch ever having had a mail to leave alone.
  WaitFor(other, 1, 0);
  Send(marker, "hello bob");

  StringArray taken = WaitFor(marker, 1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(GetFrom(taken[0]), alice_.address);
  EXPECT_EQ(GetBody(taken[0]), "hello bob");

  StringArray again;
  EXPECT_EQ(Fetch(again, marker), 0) << "the taken mail was not deleted";
  WaitFor(other, 1);  // it stayed, and goes now
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(MailServers, JapaneseSubjectAndBodyArriveAsSent) {
  // "チャット" and "日本語の本文" / "二行目" in Shift_JIS.
  std::string subject = "\x83\x60\x83\x83\x83\x62\x83\x67 " + Marker("japanese");
  std::string body = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x96\x7b\x95\xb6\r\n\x93\xf1\x8d\x73\x96\xda";
  Send(subject, body);

  // The subject travels in JIS, so the marker to look for has to be the converted one. The
  // Shift_JIS form would match nothing.
  StringArray taken = WaitFor(SjisToJis(subject), 1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(Trim(GetHeaderValue(GetHeader(taken[0]), "subject")), SjisToJis(subject));
  EXPECT_EQ(GetBody(taken[0]), SjisToJis(body));
  EXPECT_EQ(JisToSjis(GetBody(taken[0])), body);
}

TEST_F(MailServers, LinesOfPeriodsSurvive) {
  std::string marker = Marker("periods");
  // The first and the last line are a lone period, which ends a mail in SMTP and an answer in POP3
  // unless it is doubled on the way and reduced again afterwards.
  std::string body = ".\r\n.starts with a period\r\n..two\r\nmiddle . line\r\n.";
  Send(marker, body);
  StringArray taken = WaitFor(marker, 1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(GetBody(taken[0]), body);
}

TEST_F(MailServers, AChunkMailOfOneMebibyteLineArrivesWhole) {
  std::string text = ChunkText();
  ASSERT_EQ(text.size(), 1'048'576u);

  std::string marker = Marker("chunk");
  // The header lines begin with a line break, so they follow the Subject line as headers of their
  // own.
  Send(marker + kChunkHeaderLines, text, false);

  StringArray taken = WaitFor(marker, 1);
  ASSERT_EQ(taken.size(), 1u);
  std::string header = GetHeader(taken[0]);
  // GetHeaderValue returns what follows the colon untrimmed, hence the leading blank.
  EXPECT_EQ(GetHeaderValue(header, "mime-version"), " 1.0");
  EXPECT_EQ(GetHeaderValue(header, "content-transfer-encoding"), " base64");
  EXPECT_EQ(GetHeaderValue(header, "content-type"), " application/quillcourier");
  std::string body = GetBody(taken[0]);
  // A server may break a line this long and put in characters of its own. None of the four removed
  // here belongs to the base64 alphabet, so the removal cannot hide damage to the text.
  std::erase_if(body, [](char c) { return c == '\r' || c == '\n' || c == '!' || c == ' '; });
  EXPECT_TRUE(body == text) << "the body came back with " << body.size() << " characters";
}

TEST_F(MailServers, ABatchOfChunkMailsInOneSessionArrivesWhole) {
  // Distinct texts, so that a mail lost, doubled or cut shows.
  const std::string chunk = ChunkText();
  const std::string subject = Marker("batch") + kChunkHeaderLines;
  const std::string to = bob_.address;
  const MailHeaders headers;
  std::vector<std::string> bodies;
  // Only the first character differs, A to D, so the bodies keep the full length and remain base64
  // text.
  for (char first : std::string("ABCD")) bodies.push_back(first + chunk.substr(1));
  std::vector<OutgoingMail> mails;
  for (const std::string& body : bodies) mails.push_back({to, subject, body, headers, false});
  MailClient client;
  EXPECT_EQ(client.SendMails(kMailServerHost, alice_.address, mails),
            std::vector<SendOutcome>(bodies.size(), SendOutcome::Accepted));

  // The subject carries the header lines as well; only the part before the first line break is the
  // marker that arrives as the subject.
  StringArray taken = WaitFor(subject.substr(0, subject.find('\r')), bodies.size());
  // Mails may arrive in any order, and a multiset still notices one that came twice.
  std::multiset<std::string> arrived;
  for (const std::string& mail : taken) {
    std::string body = GetBody(mail);
    std::erase_if(body, [](char c) { return c == '\r' || c == '\n' || c == '!' || c == ' '; });
    arrived.insert(body);
  }
  EXPECT_TRUE(arrived == std::multiset<std::string>(bodies.begin(), bodies.end()));
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(MailServers, TwoFetchesOfOneMailboxAtOnceBothReturn) {
  std::string marker = Marker("concurrent");
  std::set<std::string> sent;
  for (int i = 0; i < 6; ++i) {
    sent.insert("mail " + std::to_string(i));
    Send(marker, "mail " + std::to_string(i));
  }
  // All six mails must be present before the race starts, so that both sessions find the same full
  // mailbox.
  WaitFor(marker, sent.size(), 0);

  StringArray first;
  StringArray second;
  // Neither thread fetches before both have arrived here, which makes the two sessions overlap.
  std::latch start(2);
  auto fetch = [&](StringArray& mails) {
    start.arrive_and_wait();
    Fetch(mails, marker);
  };
  std::thread one(fetch, std::ref(first));
  std::thread two(fetch, std::ref(second));
  one.join();
  two.join();
  EXPECT_TRUE(boxes_.Texts().empty());

  // A mail may be taken by both sessions, but none is lost: what neither
  // took is still there.
  std::set<std::string> received;
  for (const StringArray* mails : {&first, &second}) {
    for (const std::string& mail : *mails) received.insert(GetBody(mail));
  }
  // A mail taken by both sessions counts once in the set: with 4 different mails received out of
  // 6, this waits for the other 2.
  for (const std::string& mail : WaitFor(marker, sent.size() - received.size())) {
    received.insert(GetBody(mail));
  }
  EXPECT_EQ(received, sent);
}

TEST_F(MailServers, RefusalsOfTheServersAreHandled) {
  MailClient().SendMail(kMailServerHost, alice_.address, "nobody@quill.test", Marker("nobody"),
                        "body");
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"BAD RECIPIENT"});

  StringArray mails;
  MailAccount wrong = bob_;
  wrong.password += "-wrong";
  EXPECT_EQ(Fetch(mails, Marker("wrong password"), 1, &wrong), 0);
  // The recorder keeps the box of the refused recipient, so the login failure is the second entry.
  ASSERT_EQ(boxes_.Texts().size(), 2u);
  EXPECT_EQ(SjisToUtf8(boxes_.Texts()[1]),
            "POP3サーバーにログインできませんでした。ユーザー名とパスワードを確かめてください。");
}

}  // namespace
