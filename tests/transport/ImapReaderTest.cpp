/*
 * Runs ImapReader against a ScriptedServer that plays a fixed conversation, and compares what the
 * reader sent letter by letter. The reader numbers its commands q1, q2 and so on, so a script's
 * answers must carry the same numbers, and one command more or less shifts those behind it. The
 * Reader struct ties the reader to its stop flag and message recorder. A test opens it, takes and
 * waits in turn, and calls Finish last, which hangs up and checks that the script was played to
 * its end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ImapReader.h"
#include "ImapScript.h"
#include "MessageBoxRecorder.h"
#include "ScriptedServer.h"
#include "SecurityMessages.h"
#include "SocketError.h"
#include "TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using S = ScriptedServer;
using namespace imap_script;
using Wake = ImapReader::Wake;

struct Reader {
  // The password holds a quotation mark, so the login line shows whether the reader escapes it:
  // "se\"cret" must go out with the backslash.
  explicit Reader(const ScriptedServer& server, MailSecurity security = MailSecurity::None,
                  std::string caFile = {})
      : owned(std::make_unique<ImapReader>(ImapReader::Account{
            "127.0.0.1", server.Port(), security, "bob", "se\"cret", std::move(caFile)})),
        reader(*owned) {
    // Short limits, so that a script that stops answering fails its test within seconds instead of
    // holding up the run.
    reader.socketTimeouts = {2s, 2s, 2s, 2s, 2s};
    reader.ownMarkers = {kMarker, kOtherKind};
    reader.stopFlag = &stop;
  }
  // Hangs up without a word, as a program that ends does, and waits for the server.
  std::string Finish(ScriptedServer& server) {
    // From here on the reference `reader` points to nothing. A test must ask for Logins, Failures
    // or IsOpen before it calls Finish; boxes and taken stay usable.
    owned.reset();
    std::string transcript = server.Transcript();
    EXPECT_TRUE(server.Completed()) << server.Problem();
    return transcript;
  }
  // Returns one list of mails for each marker, in the order asked, and keeps the success apart in
  // `taken`: an empty list alone does not tell a quiet mailbox from a lost session.
  std::vector<StringArray> Take(const StringArray& markers = {kMarker}) {
    std::vector<StringArray> mails;
    taken = reader.TakeMails(markers, mails);
    return mails;
  }
  MessageBoxRecorder boxes;
  // Declared before `owned` and so destroyed after it, because the reader holds a pointer to the
  // flag.
  std::atomic<bool> stop = false;
  // Must stand before `reader`: members are made in the order of declaration, and the reference is
  // bound to what this one points to.
  std::unique_ptr<ImapReader> owned;
  ImapReader& reader;
  bool taken = false;
};

TEST(ImapReader, TakesAnExchangeMailByHeadersFirstAndLeavesAForeignOneUntouched) {
  const std::string mail = Mail(kMarker, "..a line that begins with a period\r\nend");
  const std::string fetch = BodyFetch(2, 8, mail);
  // The body's literal split across reads, within its announcement and its bytes.
  for (std::size_t split : {std::size_t{20}, fetch.find('{') + 2, fetch.size() - 40}) {
    SCOPED_TRACE(split);
    // Two mails wait: number 1 with UID 5 from a friend, number 2 with UID 8 under the marker. The
    // headers tell them apart, and only UID 8 is fetched, marked and expunged. The body comes in
    // two pieces, so the reader must put a literal together across reads.
    ScriptedServer server(
        Selected("IDLE UIDPLUS", 2) + Noop(3) +
        Answer(HeaderFetch(1, 5, "hello from a friend") + HeaderFetch(2, 8, kMarker) +
               "q4 OK Fetch completed.\r\n") +
        std::vector<S::Step>{S::Hear(), S::Say(fetch.substr(0, split)),
                             S::Say(fetch.substr(split) + "q5 OK Fetch completed.\r\n")} +
        Answer("q6 OK Store completed.\r\n") +
        Answer("* 2 EXPUNGE\r\nq7 OK Expunge completed.\r\n") +
        Answer("* BYE Logging out\r\nq8 OK Logout completed.\r\n"));
    Reader reader(server);
    ASSERT_TRUE(reader.reader.Open());
    auto mails = reader.Take();
    EXPECT_TRUE(reader.taken);
    reader.reader.Close();
    // PEEK keeps the server from marking mails as seen. The deletion names UID 8 both times, so
    // neither the friend's mail nor one the user has marked can go with it.
    EXPECT_EQ(
        reader.Finish(server),
        std::string(kLogin) + kSelect +
            "q3 NOOP\r\nq4 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n"
            "q5 UID FETCH 8 (UID BODY.PEEK[])\r\n"
            "q6 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\n"
            "q7 UID EXPUNGE 8\r\n"
            "q8 LOGOUT\r\n");
    ASSERT_EQ(mails.size(), 1u);
    ASSERT_EQ(mails[0].size(), 1u);
    // IMAP delivers lines as they are, but the reader hands mails on as POP3 would send them, with
    // a leading period doubled: ".." comes out as "...".
    EXPECT_EQ(mails[0][0], Pop3Shaped(Mail(kMarker, "...a line that begins with a period\r\nend")));
    EXPECT_TRUE(reader.boxes.Texts().empty());
  }
}

TEST(ImapReader, MailsOfKindsNotAskedForWaitAndForeignOnesAreNeverLookedAtAgain) {
  // UID 3 is foreign, and UID 4 is one of the reader's own kinds but not asked for in the first
  // take. It has to stay in the mailbox, unfetched and undeleted, until a take asks for it.
  ScriptedServer server(
      Selected("IDLE UIDPLUS", 2) + Noop(3) +
      Answer(HeaderFetch(1, 3, "a friend's mail") + HeaderFetch(2, 4, kOtherKind) +
             "q4 OK Fetch completed.\r\n") +
      // The next take asks for the other kind: only new mails' headers are read.
      Noop(5) + Answer(HeaderFetch(2, 4, kOtherKind) + "q6 OK Fetch completed.\r\n") +
      Answer(BodyFetch(2, 4, Mail(kOtherKind)) + "q7 OK Fetch completed.\r\n") +
      Answer("q8 OK Store completed.\r\n") + Answer("q9 OK Expunge completed.\r\n"));
  Reader reader(server);
  ASSERT_TRUE(reader.reader.Open());
  auto chats = reader.Take({kMarker});
  EXPECT_TRUE(reader.taken);
  EXPECT_TRUE(chats[0].empty());
  auto requests = reader.Take({kOtherKind});
  EXPECT_TRUE(reader.taken);
  // The second look asks for 5:*, one past the highest UID seen. In IMAP * is the highest UID
  // present, here 4, and a range may run either way, so the server answers with mail 4 again. The
  // reader already knew of it and must still take it only once.
  ASSERT_EQ(requests[0].size(), 1u);
  EXPECT_EQ(requests[0][0], Pop3Shaped(Mail(kOtherKind)));
  EXPECT_EQ(
      reader.Finish(server),
      std::string(kLogin) + kSelect +
          "q3 NOOP\r\nq4 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n"
          "q5 NOOP\r\nq6 UID FETCH 5:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n"
          "q7 UID FETCH 4 (UID BODY.PEEK[])\r\n"
          "q8 UID STORE 4 +FLAGS.SILENT (\\Deleted)\r\n"
          "q9 UID EXPUNGE 4\r\n");
}

TEST(ImapReader, ATakeWithoutAWaitFindsMailThatCameToAMailboxEmptyAtTheLogin) {
  // SELECT told of no mails, and the news of one comes only with the answer to q4. The reader must
  // therefore ask for headers even while its own count is still 0.
  ScriptedServer server(
      Selected("UIDPLUS", 0) + Noop(3) +
      Answer("* 1 EXISTS\r\n" + HeaderFetch(1, 4, kMarker) + "q4 OK Fetch completed.\r\n") +
      Answer(BodyFetch(1, 4, Mail(kMarker)) + "q5 OK Fetch completed.\r\n") +
      Answer("q6 OK Store completed.\r\n") + Answer("q7 OK Expunge completed.\r\n"));
  Reader reader(server);
  ASSERT_TRUE(reader.reader.Open());
  EXPECT_EQ(reader.Take()[0].size(), 1u);
  EXPECT_EQ(reader.Finish(server), std::string(kLogin) + kSelect + kFirstLook +
                                       "q5 UID FETCH 4 (UID BODY.PEEK[])\r\n"
                                       "q6 UID STORE 4 +FLAGS.SILENT (\\Deleted)\r\n"
                                       "q7 UID EXPUNGE 4\r\n");
}

TEST(ImapReader, WithoutUidplusExpungesOnlyWhileNoMailOfTheUserIsMarkedDeleted) {
  // A plain EXPUNGE removes whatever is marked as deleted, including mails the user marked in
  // another program. The reader searches first and expunges only if its own UID 8 is the sole
  // result. With "3 8" it leaves both marked and sends nothing more, and the take still counts as
  // done.
  struct Case {
    const char* name;
    std::string search;
    std::string after;
  } cases[] = {
      {"only the taken mail is marked", "* SEARCH 8\r\n", "q8 EXPUNGE\r\n"},
      {"the user marked another mail", "* SEARCH 3 8\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<S::Step> script =
        Selected("IDLE", 1) + Noop(3) +
        Answer(HeaderFetch(1, 8, kMarker) + "q4 OK Fetch completed.\r\n") +
        Answer(BodyFetch(1, 8, Mail(kMarker)) + "q5 OK Fetch completed.\r\n") +
        Answer("q6 OK Store completed.\r\n") + Answer(c.search + "q7 OK Search completed.\r\n");
    // Where no EXPUNGE is due the script ends at the search, and the transcript would show one
    // sent all the same.
    if (!c.after.empty()) script = script + Answer("* 1 EXPUNGE\r\nq8 OK Expunge completed.\r\n");
    ScriptedServer server(script);
    Reader reader(server);
    ASSERT_TRUE(reader.reader.Open());
    auto mails = reader.Take();
    EXPECT_TRUE(reader.taken);
    EXPECT_EQ(mails[0].size(), 1u);
    EXPECT_EQ(
        reader.Finish(server),
        std::string(kLogin) + kSelect +
            "q3 NOOP\r\nq4 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n"
            "q5 UID FETCH 8 (UID BODY.PEEK[])\r\n"
            "q6 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\n"
            "q7 UID SEARCH DELETED\r\n" +
            c.after);
  }
}

TEST(ImapReader, NewMailDuringIdleEndsTheWaitAndOnlyTheNewMailIsLookedAt) {
  // The line "Still here" arrives during IDLE and must not end the wait; "2 EXISTS" must. The
  // reader then sends DONE and reads the q5 answer before its next command, as IMAP allows none
  // while IDLE runs.
  ScriptedServer server(
      Selected("IDLE UIDPLUS", 1) + Noop(3) +
      Answer(HeaderFetch(1, 3, "a friend's mail") + "q4 OK Fetch completed.\r\n") +
      std::vector<S::Step>{S::Hear(), S::Say("+ idling\r\n"), S::Say("* OK Still here\r\n"),
                           S::Say("* 2 EXISTS\r\n")} +
      Answer("q5 OK Idle completed.\r\n") + Noop(6) +
      Answer(HeaderFetch(2, 6, kMarker) + "q7 OK Fetch completed.\r\n") +
      Answer(BodyFetch(2, 6, Mail(kMarker)) + "q8 OK Fetch completed.\r\n") +
      Answer("q9 OK Store completed.\r\n") + Answer("q10 OK Expunge completed.\r\n"));
  Reader reader(server);
  // An hour, so the renewal cannot be what ends the wait.
  reader.reader.idleRenewal = 1h;
  ASSERT_TRUE(reader.reader.Open());
  // Comes back at once and sends nothing: the transcript goes from SELECT straight to q3. Mails
  // that were there before the login would otherwise wait for the next arrival.
  ASSERT_EQ(reader.reader.WaitForMail(), Wake::kNewMail) << "the first look follows the login";
  EXPECT_TRUE(reader.Take()[0].empty());
  EXPECT_EQ(reader.reader.WaitForMail(), Wake::kNewMail);
  EXPECT_EQ(reader.Take()[0].size(), 1u);
  EXPECT_EQ(reader.reader.Logins(), 1u);
  // The second look starts at UID 4, one past the friend's mail with UID 3, whose header is not
  // read twice.
  EXPECT_EQ(
      reader.Finish(server),
      std::string(kLogin) + kSelect +
          "q3 NOOP\r\nq4 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n"
          "q5 IDLE\r\nDONE\r\n"
          "q6 NOOP\r\nq7 UID FETCH 4:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n"
          "q8 UID FETCH 6 (UID BODY.PEEK[])\r\n"
          "q9 UID STORE 6 +FLAGS.SILENT (\\Deleted)\r\n"
          "q10 UID EXPUNGE 6\r\n");
}

TEST(ImapReader, WaitsWithIdleRenewedOrWithNoopWhereIdleIsMissing) {
  // `wait` is what the server does after the first look, `wakes` what successive calls of
  // WaitForMail must return, and `heard` what the reader sends meanwhile. In the first case the
  // news comes only after the second DONE, together with the end of IDLE, and must still count as
  // new mail. In the last case IDLE is refused and the same call goes on with NOOP, so two
  // commands give one wake.
  struct Case {
    const char* name;
    std::string capabilities;
    std::vector<S::Step> wait;
    std::vector<Wake> wakes;
    std::string heard;
  } cases[] = {
      {"IDLE ends at its renewal time and is issued again",
       "IDLE",
       Answer("+ idling\r\n") + Answer("q5 OK Idle completed.\r\n") + Answer("+ idling\r\n") +
           Answer("* 1 EXISTS\r\nq6 OK Idle completed.\r\n"),
       {Wake::kQuiet, Wake::kNewMail},
       "q5 IDLE\r\nDONE\r\nq6 IDLE\r\nDONE\r\n"},
      {"no IDLE: NOOP at the poll period",
       "UIDPLUS",
       Answer("q5 OK NOOP completed.\r\n") + Answer("* 1 EXISTS\r\nq6 OK NOOP completed.\r\n"),
       {Wake::kQuiet, Wake::kNewMail},
       "q5 NOOP\r\nq6 NOOP\r\n"},
      {"IDLE refused after all: NOOP from then on",
       "IDLE",
       Answer("q5 BAD not now\r\n") + Answer("* 1 EXISTS\r\nq6 OK NOOP completed.\r\n"),
       {Wake::kNewMail},
       "q5 IDLE\r\nq6 NOOP\r\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty mailbox: nothing to look at until the server tells of a mail.
    ScriptedServer server(Selected(c.capabilities, 0) + NothingNew() + c.wait);
    Reader reader(server);
    // Both periods are 1 ms, so quiet turns pass at once whichever way of waiting the case uses.
    reader.reader.pollPeriod = 1ms;
    reader.reader.idleRenewal = 1ms;
    ASSERT_TRUE(reader.reader.Open());
    EXPECT_TRUE(reader.Take()[0].empty());
    std::vector<Wake> wakes;
    // Calls exactly as often as the script can answer; one more wait would find the script at its
    // end.
    for (std::size_t i = 0; i < c.wakes.size(); ++i) wakes.push_back(reader.reader.WaitForMail());
    EXPECT_EQ(wakes, c.wakes);
    EXPECT_EQ(reader.Finish(server), std::string(kLogin) + kSelect + kFirstLook + c.heard);
  }
}

TEST(ImapReader, ByeOrALostConnectionEndsTheSessionForTheCallerToOpenAgain) {
  // `rest` follows the login. For the idle cases the mailbox is empty and a first look comes
  // before it; for the others it answers the first command of the take itself. In the last case 40
  // bytes are announced and only 4 come, so the reader must not take the piece for a whole header.
  struct Case {
    const char* name;
    std::vector<S::Step> rest;
    bool whileIdle;
  } cases[] = {
      {"BYE during IDLE",
       Answer("+ idling\r\n* BYE Server shutting down.\r\n") + std::vector<S::Step>{S::Close()},
       true},
      {"the connection lost during IDLE", Answer("+ idling\r\n") + std::vector<S::Step>{S::Close()},
       true},
      {"BYE during a fetch", Answer("* BYE Server shutting down.\r\n"), false},
      {"the connection lost within a literal",
       Answer("* 1 FETCH (UID 3 RFC822.SIZE 9 BODY[HEADER.FIELDS (SUBJECT)] {40}\r\nSubj") +
           std::vector<S::Step>{S::Close()},
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(Selected("IDLE UIDPLUS", c.whileIdle ? 0 : 1) +
                          (c.whileIdle ? NothingNew() : std::vector<S::Step>{}) + c.rest);
    Reader reader(server);
    reader.reader.idleRenewal = 1h;
    ASSERT_TRUE(reader.reader.Open());
    if (c.whileIdle) {
      EXPECT_TRUE(reader.Take()[0].empty());
      // A BYE and a bare hang-up give the same result, so a caller needs only one way to recover.
      EXPECT_EQ(reader.reader.WaitForMail(), Wake::kLost);
    } else {
      reader.Take();
      EXPECT_FALSE(reader.taken);
    }
    EXPECT_FALSE(reader.reader.IsOpen());
    // Waiting on a closed session returns at once. The reader does not log in by itself; that
    // takes another Open.
    EXPECT_EQ(reader.reader.WaitForMail(), Wake::kLost);
    reader.Finish(server);
  }
}

TEST(ImapReader, ANewUidValidityStartsTheMailboxAnew) {
  // UIDs hold only as long as the mailbox keeps its UIDVALIDITY. With 1700 again, the reader goes
  // on after UID 5 and asks for 6:*. With 1800 the old numbers mean nothing, and it starts at 1.
  for (int uidValidity : {1700, 1800}) {
    SCOPED_TRACE(uidValidity);
    ScriptedServer first(
        Selected("IDLE UIDPLUS", 1) + Noop(3) +
        Answer(HeaderFetch(1, 5, "a friend's mail") + "q4 OK Fetch completed.\r\n") +
        Answer("* BYE Logging out\r\nq5 OK Logout completed.\r\n"));
    Reader reader(first);
    ASSERT_TRUE(reader.reader.Open());
    reader.Take();
    EXPECT_TRUE(reader.taken);
    reader.reader.Close();
    // Waits until the first server is done, so its conversation is checked before the second
    // begins.
    first.Transcript();
    EXPECT_TRUE(first.Completed()) << first.Problem();

    // The same mailbox on a connection made anew.
    ScriptedServer second(
        Selected("IDLE UIDPLUS", 1, uidValidity) + Noop(3) +
        Answer(HeaderFetch(1, 5, "a friend's mail") + "q4 OK Fetch completed.\r\n"));
    // The same reader object goes to the new server, so what it remembers of the mailbox has to
    // survive Close and Open.
    reader.reader.account.port = second.Port();
    ASSERT_TRUE(reader.reader.Open());
    reader.Take();
    EXPECT_TRUE(reader.taken);
    EXPECT_EQ(reader.Finish(second),
              std::string(kLogin) + kSelect + "q3 NOOP\r\nq4 UID FETCH " +
                  (uidValidity == 1700 ? "6" : "1") +
                  ":* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n");
  }
}

TEST(ImapReader, AHostileServerHoldsTheReaderOnlyWithinItsBounds) {
  // Each answer would keep a trusting reader busy: a length no mail has, data that never stops,
  // lines that never lead to the tagged answer, and bytes that trickle. In the last case each byte
  // comes 50 ms after the one before, so a limit that starts anew with each read would never run
  // out.
  struct Case {
    const char* name;
    std::vector<S::Step> answer;
  } cases[] = {
      {"a literal announced beyond any mail", Answer("* 1 FETCH (UID 3 BODY[] {99999999999}\r\n")},
      {"a literal without end",
       Answer("* 1 FETCH (UID 3 BODY[HEADER.FIELDS (SUBJECT)] {60000}\r\n") +
           std::vector<S::Step>{S::Flood("Subject: more and more\r\n")}},
      {"untagged answers without end", std::vector<S::Step>{S::Hear(), S::Flood("* OK more\r\n")}},
      {"an answer one byte at a time",
       std::vector<S::Step>{S::Hear(), S::Drip(HeaderFetch(1, 3, kMarker), 50ms)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(Selected("IDLE UIDPLUS", 1) + c.answer);
    Reader reader(server);
    // Only the last of the five limits is lowered, to 1 s, well below the 10 s the test allows for
    // the whole take.
    reader.reader.socketTimeouts = {2s, 2s, 2s, 2s, 1s};
    ASSERT_TRUE(reader.reader.Open());
    auto start = std::chrono::steady_clock::now();
    reader.Take();
    EXPECT_FALSE(reader.taken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // After such an answer the reader cannot know where the next one begins, so the session must
    // not be used further.
    EXPECT_FALSE(reader.reader.IsOpen());
    // Waits for the server but does not ask whether the script was completed, since the reader
    // hangs up in the middle of it.
    server.Transcript();
  }
}

// Sets the stop flag once the server has agreed to IDLE: only the stop can
// end the wait that follows, since the IDLE would last an hour.
class StopInIdleSocket : public MailSocket {
 public:
  StopInIdleSocket(const Timeouts& timeouts, std::atomic<bool>& stop)
      : MailSocket(timeouts), stop_(stop) {}

 protected:
  // Hands the bytes on unchanged and raises the flag only after the read, so the reader has the
  // server's consent in hand when it next looks at the flag. The search sees one read at a time,
  // which is enough because the script sends the line in one piece.
  long ReadOnce(char* buffer, std::size_t size) override {
    long n = MailSocket::ReadOnce(buffer, size);
    // n is checked first, as a failed read gives a count that must not be turned into a size.
    if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).find("+ idling") !=
                     std::string_view::npos) {
      stop_ = true;
    }
    return n;
  }

 private:
  // Belongs to the test's Reader, whose flag outlives the ImapReader and with it this socket.
  std::atomic<bool>& stop_;
};

TEST(ImapReader, AStopEndsTheIdleWait) {
  ScriptedServer server(Selected("IDLE UIDPLUS", 0) + NothingNew() + Answer("+ idling\r\n"));
  Reader reader(server);
  reader.reader.idleRenewal = 1h;
  // Set before Open, which makes the socket the whole session then uses.
  reader.reader.makeSocket = [&](const MailSocket::Timeouts& timeouts) {
    return std::make_unique<StopInIdleSocket>(timeouts, reader.stop);
  };
  ASSERT_TRUE(reader.reader.Open());
  EXPECT_TRUE(reader.Take()[0].empty());
  // The stop closes the session without DONE or LOGOUT, so nothing holds up a program that wants
  // to end: the transcript stops at q5 IDLE.
  EXPECT_EQ(reader.reader.WaitForMail(), Wake::kStopped);
  EXPECT_FALSE(reader.reader.IsOpen());
  EXPECT_TRUE(reader.reader.Failures().empty()) << "a stop is no failure to tell";
  EXPECT_EQ(reader.Finish(server), std::string(kLogin) + kSelect + kFirstLook + "q5 IDLE\r\n");
}

// The CA the reader trusts and the server certificate it issued for localhost.
const TestCertificates& Trusted() {
  // Made at the first call and kept to the end of the run, so the server's certificate and the
  // reader's CA file come from the same set.
  static const TestCertificates certificates;
  return certificates;
}

TEST(ImapReader, LogsInOnlyInsideTlsWhenTheSecurityAsksForIt) {
  // Serves two cases: as a greeting in clear it must stop a reader that wants STARTTLS, and inside
  // TLS it is a normal greeting.
  const std::string withoutStartTls =
      "* OK [CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN] Dovecot ready.\r\n";
  // `heard` is the start of what the reader may send, and `opens` says whether a session results.
  // After STARTTLS the reader asks for the capabilities again, as those told in clear do not hold
  // inside TLS: there LOGINDISABLED is gone. After PREAUTH the session is already logged in, a
  // state in which IMAP no longer allows STARTTLS.
  struct Case {
    const char* name;
    MailSecurity security;
    std::vector<S::Step> script;
    std::string heard;
    bool opens;
  } cases[] = {
      {"STARTTLS, then the login inside TLS", MailSecurity::StartTls,
       std::vector<S::Step>{S::Say("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n"),
                            S::Hear(), S::Say("q1 OK Begin TLS negotiation now.\r\n"),
                            S::StartTls(), S::Hear(),
                            S::Say("* CAPABILITY IMAP4rev1 IDLE\r\nq2 OK done\r\n"), S::Hear(),
                            S::Say("q3 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n"), S::Hear(),
                            S::Say("* 0 EXISTS\r\n* OK [UIDVALIDITY 1] x\r\nq4 OK selected\r\n")},
       "q1 STARTTLS\r\nq2 CAPABILITY\r\nq3 LOGIN \"bob\" \"se\\\"cret\"\r\nq4 SELECT INBOX\r\n",
       true},
      {"no STARTTLS offered: no login at all",
       MailSecurity::StartTls,
       {S::Say(withoutStartTls)},
       "",
       false},
      {"STARTTLS refused: no login at all",
       MailSecurity::StartTls,
       {S::Say("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n"), S::Hear(),
        S::Say("q1 NO not now\r\n")},
       "q1 STARTTLS\r\n",
       false},
      {"logged in already by the greeting: TLS can no longer start",
       MailSecurity::StartTls,
       {S::Say("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n")},
       "",
       false},
      {"TLS from the first byte", MailSecurity::Tls,
       std::vector<S::Step>{S::StartTls(), S::Say(withoutStartTls), S::Hear(),
                            S::Say("q1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n"), S::Hear(),
                            S::Say("* 0 EXISTS\r\nq2 OK selected\r\n")},
       "q1 LOGIN \"bob\" \"se\\\"cret\"\r\nq2 SELECT INBOX\r\n", true},
      {"a login the server disabled in clear is not sent",
       MailSecurity::None,
       {S::Say("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n")},
       "",
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script, Trusted().ServerContext());
    Reader reader(server, c.security, Trusted().CaFile());
    reader.reader.account.server = "localhost";
    EXPECT_EQ(reader.reader.Open(), c.opens);
    EXPECT_EQ(reader.reader.IsOpen(), c.opens);
    // A refusal by the reader itself must leave a reason too, not only one that came from the
    // server.
    EXPECT_EQ(reader.reader.Failures().empty(), c.opens);
    reader.reader.Close();
    std::string transcript = server.Transcript();
    // Only the beginning is compared, because Close may add a LOGOUT after it.
    EXPECT_EQ(transcript.substr(0, c.heard.size()), c.heard);
    // For a session that must not open, the whole transcript is searched: neither name nor
    // password may have gone out at any point.
    EXPECT_EQ(transcript.find("LOGIN \""), c.opens ? c.heard.find("LOGIN \"") : std::string::npos);
  }
}

}  // namespace
