/*
 * Runs two engines against local mail servers and uses Dovecot's log to check how much they read
 * of mails that are not theirs. The test fills both mailboxes with newsletters, notes the size of
 * the log, lets a chat line, a file list and a download pass, and then adds up the TOP and RETR
 * counts logged from there on. The log size must be taken before polling starts, and both poll
 * threads must have ended before the counting.
 */
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "DecimalText.h"
#include "MailClient.h"
#include "MailServerParties.h"
#include "ThreadWait.h"

namespace {

using namespace std::chrono_literals;

std::string DovecotLog() {
  const char* home = std::getenv("QC_MAIL_HOME");
  return std::string(home != nullptr ? home : "/var/tmp/quillcourier-mail") + "/log/dovecot.log";
}

// What the POP3 server logged of the user's sessions since `offset`.
struct SessionCounts {
  int sessions = 0;
  int tops = 0;
  int retrs = 0;
};
// The count after `key` ("top=" in "top=3/120"), or -1.
int CountAfter(const std::string& line, const std::string& key) {
  std::size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  std::string_view count = std::string_view(line).substr(at + key.size());
  return ParseLeadingDecimal<int>(count).value_or(0);
}

// Dovecot logs each session's end as "pop3(USER)...: Logged out top=T/B, retr=R/B, ...".
SessionCounts CountSessions(const std::string& user, std::streamoff offset) {
  // A line counts only if it has the user and both keys, which leaves out logins and other users.
  // A log that can't be opened gives all zeros, and the test's check for more than 3 sessions then
  // fails.
  std::ifstream log(DovecotLog());
  log.seekg(offset);
  SessionCounts counts;
  for (std::string line; std::getline(log, line);) {
    if (line.find("pop3(" + user + ")") == std::string::npos) continue;
    const int tops = CountAfter(line, "Logged out top=");
    const int retrs = CountAfter(line, ", retr=");
    if (tops < 0 || retrs < 0) continue;
    ++counts.sessions;
    counts.tops += tops;
    counts.retrs += retrs;
  }
  return counts;
}

std::streamoff LogSize() {
  // Opened at its end, so the position is the size; it is -1 if the file can't be opened.
  std::ifstream log(DovecotLog(), std::ios::ate);
  return log.tellg();
}

}  // namespace

class GentlePollingOverMailServersTest : public MailServerTest {
 protected:
  void TearDown() override {
    for (const MailAccount& account : LocalMailAccounts()) CountMailboxMails(account, true);
  }
};

TEST_F(GentlePollingOverMailServersTest, UnrelatedMailsAreLookedAtOnceAndStay) {
  constexpr int kUnrelated = 30;
  MailClient raw;
  for (int i = 0; i < kUnrelated; ++i) {
    for (const std::string& to : {kAlice, kBob}) {
      ASSERT_EQ(raw.SendMail(kMailServerHost, "news@quill.test", to,
                             "newsletter " + std::to_string(i), std::string(20 * 1024, 'n')),
                SendOutcome::Accepted);
    }
  }
  // An accepted mail may not have reached the mailbox yet, and one that came in later would blur
  // the counts.
  ASSERT_TRUE(
      WaitFor([&] { return CountMailboxMails(LocalMailAccounts()[0], false) == kUnrelated; }));
  ASSERT_TRUE(
      WaitFor([&] { return CountMailboxMails(LocalMailAccounts()[1], false) == kUnrelated; }));
  std::streamoff start = LogSize();

  WriteFileBytes(bob.Up("two.bin"), RandomBytes(kChunkSize + 9, 3));
  bob.engine->StartPolling();
  alice.engine->StartPolling();
  alice.engine->SendChatLine("hello through a full mailbox");
  std::vector<EventRow> seen;
  EXPECT_TRUE(WaitFor([&] {
    // Rows taken are gone from the engine's side, so they are gathered here across the looks.
    for (EventRow& row : bob.rows.TakeRows()) seen.push_back(std::move(row));
    return std::find(seen.begin(), seen.end(), EventRow{kAlice, "hello through a full mailbox"}) !=
           seen.end();
  }));
  ThreadWait listWait([deadline = std::chrono::steady_clock::now() + 60s] {
    return std::chrono::steady_clock::now() > deadline;
  });
  EXPECT_EQ(alice.engine->RequestFileList(listWait), FileListOutcome::Received);
  alice.engine->SetSelectedFileName("two.bin");
  ThreadWait getWait([deadline = std::chrono::steady_clock::now() + 120s] {
    return std::chrono::steady_clock::now() > deadline;
  });
  EXPECT_EQ(alice.engine->Download(getWait), DownloadOutcome::Complete);
  EXPECT_EQ(ReadFileBytes(alice.Down("two.bin")), ReadFileBytes(bob.Up("two.bin")));
  std::this_thread::sleep_for(2s);  // a few idle rounds more
  alice.engine->Stop();
  bob.engine->Stop();
  alice.engine->WaitForPollThread();
  bob.engine->WaitForPollThread();

  for (const std::string& user : {std::string("alice"), std::string("bob")}) {
    SCOPED_TRACE(user);
    SessionCounts counts = CountSessions(user, start);
    EXPECT_GT(counts.sessions, 3);
    // Each unrelated mail's headers once, then never again; only exchange mails whole.
    EXPECT_GE(counts.tops, kUnrelated);
    // The 10 to spare are for the exchange mails. Looking at all 30 again in each of only four
    // sessions would already make 120.
    EXPECT_LT(counts.tops, kUnrelated + 10);
    EXPECT_LT(counts.retrs, 10);
  }
  EXPECT_EQ(CountMailboxMails(LocalMailAccounts()[0], false), kUnrelated);
  EXPECT_EQ(CountMailboxMails(LocalMailAccounts()[1], false), kUnrelated);
  EXPECT_TRUE(boxes.Texts().empty());
}
