/*
 * Runs a shared IMAP connection against a scripted server and compares both what the caller gets
 * and the exact commands sent. A script lists the server's answers in order, the first look opens
 * the connection, and the test then waits for news, fetches, or does both from two threads.
 * Command tags count up across waits and fetches, so a changed order of calls changes the expected
 * transcript. An atomic count of granted IDLEs lets a test act only once the waiter is really
 * idling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <string_view>
#include <thread>

#include "ImapScript.h"
#include "SharedImapConnection.h"

namespace {

using namespace std::chrono_literals;
using namespace imap_script;

constexpr const char* kIdle = "q5 IDLE\r\n";

// Tells the test when the server has granted the IDLE.
class IdleSeenSocket : public MailSocket {
 public:
  IdleSeenSocket(const Timeouts& timeouts, std::atomic<int>& idles)
      : MailSocket(timeouts), idles_(idles) {}

 protected:
  long ReadOnce(char* buffer, std::size_t size) override {
    long n = MailSocket::ReadOnce(buffer, size);
    // The check on n comes first because a negative result cast to size_t would become a huge
    // length. The bytes are only looked at, so the reader still gets the whole answer.
    if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).find("+ idling") !=
                     std::string_view::npos) {
      ++idles_;
    }
    return n;
  }

 private:
  std::atomic<int>& idles_;
};

// The sockets hold a reference to idles and the factory captures this, so the object must stay
// where it is while shared lives. shared is declared last and therefore destroyed first, before
// the counter and the stop flag it uses.
struct Connection {
  explicit Connection(const ScriptedServer& server)
      : shared(std::make_unique<SharedImapConnection>(ImapReader::Account{
            "127.0.0.1", server.Port(), MailSecurity::None, "bob", "se\"cret", ""})) {
    ImapReader& reader = shared->Reader();
    reader.socketTimeouts = {2s, 2s, 2s, 2s, 2s};
    reader.ownMarkers = {kMarker, kOtherKind};
    reader.makeSocket = [this](const MailSocket::Timeouts& timeouts) {
      return std::make_unique<IdleSeenSocket>(timeouts, idles);
    };
  }
  MailAttempt Fetch(std::vector<StringArray>& texts) {
    return shared->Fetch({kMarker}, texts, stop);
  }
  // Until the server has granted `count` IDLEs in all, at most 10 s.
  bool AwaitIdles(int count) const {
    for (int i = 0; i < 10'000 && idles < count; ++i) std::this_thread::sleep_for(1ms);
    // Reads the counter once more, so a grant during the last sleep still counts.
    return idles >= count;
  }
  // Destroys the client before taking the transcript, so that whatever it sends on closing is
  // included. It uses EXPECT because an ASSERT cannot return from a function with a result.
  std::string Finish(ScriptedServer& server) {
    shared.reset();
    std::string transcript = server.Transcript();
    EXPECT_TRUE(server.Completed()) << server.Problem();
    return transcript;
  }
  std::atomic<int> idles = 0;
  std::atomic<bool> stop = false;
  std::unique_ptr<SharedImapConnection> shared;
};

// The first fetch opens the connection and finds nothing.
void OpenWithFirstLook(Connection& connection) {
  std::vector<StringArray> texts;
  ASSERT_TRUE(connection.Fetch(texts).ok);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].empty());
}

// After login and SELECT the next tag is q3, as the reconnect test shows; the first look takes q3
// and q4, so the tests go on at q5.
const std::string kOpened = std::string(kLogin) + kSelect + kFirstLook;

}  // namespace

TEST(SharedImapConnection, NewMailDuringIdleWakesTheWaiter) {
  // The grant and the EXISTS line come in one answer, so the news may already be in the bytes that
  // grant the IDLE. The OK is a separate step, given after the client's DONE.
  ScriptedServer server(Selected("IDLE UIDPLUS", 0) + NothingNew() +
                        Answer("+ idling\r\n* 1 EXISTS\r\n") + Answer("q5 OK Idle completed.\r\n"));
  Connection connection(server);
  OpenWithFirstLook(connection);
  EXPECT_TRUE(connection.shared->WaitForNews(20s, {}));
  EXPECT_EQ(connection.Finish(server), kOpened + kIdle + "DONE\r\n");
}

// The poll thread waits in IDLE while the download worker fetches: the fetch
// ends the IDLE first, and the mail it saw is news for the waiter.
TEST(SharedImapConnection, AFetchOfAnotherThreadEndsTheIdleAndItsMailWakesTheWaiter) {
  const std::string mail = Mail(kMarker);
  ScriptedServer server(Selected("IDLE UIDPLUS", 0) + NothingNew() + Answer("+ idling\r\n") +
                        Answer("q5 OK Idle completed.\r\n") + Noop(6) +
                        Answer(HeaderFetch(1, 8, kMarker) + "q7 OK Fetch completed.\r\n") +
                        Answer(BodyFetch(1, 8, mail) + "q8 OK Fetch completed.\r\n") +
                        Answer("q9 OK Store completed.\r\n") +
                        Answer("* 1 EXPUNGE\r\nq10 OK Expunge completed.\r\n"));
  Connection connection(server);
  OpenWithFirstLook(connection);
  std::stop_source waiterStop;
  auto waiter = std::async(std::launch::async, [&] {
    return connection.shared->WaitForNews(20s, waiterStop.get_token());
  });
  // Without this wait the fetch could run before the IDLE, and its NOOP would take q5 instead of
  // q6.
  ASSERT_TRUE(connection.AwaitIdles(1));
  std::vector<StringArray> texts;
  EXPECT_TRUE(connection.Fetch(texts).ok);
  // The 10 s bound is shorter than the waiter's own 20 s, so a wait that merely ran out does not
  // pass as woken. If it fails, the stop lets get() return early.
  const bool woken = waiter.wait_for(10s) == std::future_status::ready;
  if (!woken) waiterStop.request_stop();
  EXPECT_TRUE(woken);
  EXPECT_TRUE(waiter.get());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], StringArray{Pop3Shaped(mail)});
  EXPECT_EQ(connection.shared->Logins(), 1u);
  EXPECT_EQ(connection.Finish(server),
            kOpened + kIdle +
                "DONE\r\nq6 NOOP\r\n"
                "q7 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n"
                "q8 UID FETCH 8 (UID BODY.PEEK[])\r\n"
                "q9 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\n"
                "q10 UID EXPUNGE 8\r\n");
}

// A stop reaches the IDLE at once and ends it with DONE: the connection and
// its login stay for the next fetch.
TEST(SharedImapConnection, AStopEndsTheWaitAndKeepsTheConnection) {
  ScriptedServer server(Selected("IDLE UIDPLUS", 0) + NothingNew() + Answer("+ idling\r\n") +
                        Answer("q5 OK Idle completed.\r\n") + Noop(6) +
                        Answer("q7 OK Fetch completed.\r\n"));
  Connection connection(server);
  OpenWithFirstLook(connection);
  std::stop_source stop;
  // With an hour to wait, only the stop can end it within the 10 s allowed below.
  auto waiter = std::async(std::launch::async,
                           [&] { return connection.shared->WaitForNews(1h, stop.get_token()); });
  ASSERT_TRUE(connection.AwaitIdles(1));
  stop.request_stop();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  std::vector<StringArray> texts;
  EXPECT_TRUE(connection.Fetch(texts).ok);
  EXPECT_EQ(connection.shared->Logins(), 1u);
  EXPECT_EQ(connection.Finish(server),
            kOpened + kIdle +
                "DONE\r\nq6 NOOP\r\n"
                "q7 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n");
}

// The kept connection breaks quietly in the middle of a look that has handed
// a mail out: one fresh connection in the same fetch removes it, and the mail
// is taken once.
TEST(SharedImapConnection, AConnectionThatBrokeIsOpenedAgainAndNoMailIsTakenTwice) {
  const std::string mail = Mail(kMarker);
  // Hear takes the STORE q8 without an answer, and Accept then awaits the new connection. Its
  // mailbox still holds one mail, since the removal was never confirmed.
  ScriptedServer server(Selected("IDLE UIDPLUS", 0) + NothingNew() + Noop(5) +
                        Answer(HeaderFetch(1, 8, kMarker) + "q6 OK Fetch completed.\r\n") +
                        Answer(BodyFetch(1, 8, mail) + "q7 OK Fetch completed.\r\n") +
                        std::vector<S::Step>{S::Hear(), S::Accept()} + Selected("IDLE UIDPLUS", 1) +
                        Answer("q3 OK Store completed.\r\n") +
                        Answer("* 1 EXPUNGE\r\nq4 OK Expunge completed.\r\n") + Noop(5) +
                        Answer("q6 OK Fetch completed.\r\n") + Noop(7) +
                        Answer("q8 OK Fetch completed.\r\n"));
  Connection connection(server);
  OpenWithFirstLook(connection);
  std::vector<StringArray> texts;
  EXPECT_TRUE(connection.Fetch(texts).ok);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], StringArray{Pop3Shaped(mail)});
  texts.clear();
  EXPECT_TRUE(connection.Fetch(texts).ok);
  // Both an empty list and an empty entry for the marker mean that no mail was handed out again.
  EXPECT_TRUE(texts.empty() || texts[0].empty());
  EXPECT_EQ(connection.shared->Logins(), 2u);
  const std::string look =
      " UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n";
  // UID 8 has been handed out, so later looks start at 8 + 1 = 9.
  const std::string lookOn =
      " UID FETCH 9:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n";
  // The STORE for UID 8 appears twice, as q8 on the broken connection and as q3 on the new one,
  // where tags start over. The body fetch appears once, which shows that the mail was not
  // downloaded again.
  EXPECT_EQ(connection.Finish(server),
            kOpened + "q5 NOOP\r\nq6" + look + "q7 UID FETCH 8 (UID BODY.PEEK[])\r\n" +
                "q8 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\n" + kLogin + kSelect +
                "q3 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\nq4 UID EXPUNGE 8\r\n" +
                "q5 NOOP\r\nq6" + lookOn + "q7 NOOP\r\nq8" + lookOn);
}
