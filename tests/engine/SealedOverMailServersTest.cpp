/*
 * Runs two sealing parties over real local SMTP and POP3 servers and then looks at what those
 * servers held. A recording transport sits between the engines and the mail client: each fetch
 * first copies the raw mailbox files and then notes the mails it took. The fixture empties the
 * mailboxes, trades and confirms keys and clears the event rows before a test begins. One test
 * searches the recorded mails for readable content, the other writes forged mails over a socket in
 * the middle of a download.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "EngineTexts.h"
#include "ExchangeMailboxes.h"
#include "FileBytes.h"
#include "JapaneseText.h"
#include "MailClientTransport.h"
#include "MailServerParties.h"
#include "SafetyNumber.h"
#include "SealedParties.h"
#include "SealingTexts.h"
#include "ThreadWait.h"

namespace {

// Before every fetch, keeps the raw files of the account's mailbox as the
// server holds them, and the mails the fetch took: one that arrived after the
// look at the files is taken as the server hands it out.
class MailboxFiles : public MailTransport {
 public:
  explicit MailboxFiles(MailTransport& inner) : inner_(inner) {}

  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override {
    return inner_.SendMail(account, mail, stop);
  }
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override {
    // Must come before the fetch, which takes mails out of the mailbox and their files with them.
    // It must also come before the lock below, because Keep locks the same mutex, which is not
    // recursive.
    Keep(account.user);
    MailAttempt attempt = inner_.FetchMails(account, kinds, mails, stop);
    std::lock_guard lock(mutex_);
    for (const auto& [kind, ofKind] : mails) {
      for (const ExchangeMail& mail : ofKind) {
        std::string text;
        for (const MailHeader& header : mail.headers)
          text += header.name + ": " + header.value + "\r\n";
        // Rebuilt with its header lines and an empty line, so that searches for the sealed mark
        // and BodyStart work on it as on a raw file.
        taken_.push_back(text + "\r\n" + mail.body);
      }
    }
    return attempt;
  }

  // Returns copies made under the lock, so a test can search them while the engines go on polling.
  // One mail can be in the list twice, once as a file and once as fetched.
  std::vector<std::string> Files() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> files;
    for (const auto& [name, text] : files_) files.push_back(text);
    files.insert(files.end(), taken_.begin(), taken_.end());
    return files;
  }

 private:
  void Keep(const std::string& user) {
    for (const char* part : {"new", "cur"}) {
      // With an error code, a folder that does not exist yet gives an empty walk instead of an
      // exception.
      std::error_code error;
      for (const auto& entry :
           std::filesystem::directory_iterator(MailboxFolder(user) / part, error)) {
        const std::string name = entry.path().filename().string();
        // In a maildir the flags follow a colon and change when a mail moves from new to cur.
        // Cutting there makes "17.host" and "17.host:2,S" one key, so the mail is kept once.
        const std::string key = user + "/" + name.substr(0, name.find(':'));
        std::lock_guard lock(mutex_);
        if (!files_.contains(key)) files_[key] = ReadBytes(entry.path());
      }
    }
  }

  // Only a reference: the wrapped transport must outlive this object.
  MailTransport& inner_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> taken_;
};

// A mail written by hand to the SMTP server, with whatever sender it likes.
void SendForged(const std::string& from, const std::string& to, const std::string& subject,
                const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(25);
  inet_pton(AF_INET, kMailServerHost, &address.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reads byte by byte up to the end of one reply. For "250-first" and then "250 last" it goes on
  // after the first line, whose fourth character is a hyphen, and stops after the second. A closed
  // connection ends the loop too, and the code check then fails on what came.
  auto reply = [&](const char* expected) {
    std::string text;
    char c;
    // The last line of a reply has a blank after its code.
    for (std::string line; read(fd, &c, 1) == 1;) {
      line += c;
      if (c != '\n') continue;
      text += line;
      if (line.size() > 3 && line[3] == ' ') break;
      line.clear();
    }
    EXPECT_EQ(text.substr(0, 3), expected) << text;
  };
  auto say = [&](const std::string& line, const char* expected) {
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    if (expected != nullptr) reply(expected);
  };
  // The server speaks first, and each later command waits for its reply before the next one is
  // written.
  reply("220");
  say("HELO forger.test\r\n", "250");
  say("MAIL FROM:<" + from + ">\r\n", "250");
  say("RCPT TO:<" + to + ">\r\n", "250");
  say("DATA\r\n", "354");
  // A line with a single dot ends the mail, so a body passed in must not contain such a line
  // itself.
  say("From: <" + from + ">\r\nTo: <" + to + ">\r\nSubject: " + subject + "\r\n\r\n" + body +
          "\r\n.\r\n",
      "250");
  say("QUIT\r\n", "221");
  close(fd);
}

// The start of a mail's body, in a raw file (LF) or as POP3 hands it out (CR LF):
// for a sealed mail, the base64 of its random nonce.
std::string BodyStart(const std::string& mail) {
  std::size_t crlf = mail.find("\r\n\r\n");
  // Without an empty line find gives npos, and npos + 2 wraps round to 1. The min below keeps that
  // inside an empty mail, where substr would throw.
  std::size_t start = crlf != std::string::npos ? crlf + 4 : mail.find("\n\n") + 2;
  // 32 base64 characters stand for 24 bytes, enough of a random nonce to tell one sealed mail from
  // another.
  return mail.substr(std::min(start, mail.size()), 32);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Alice and Bob with confirmed keys, through the real servers.
class SealedOverMailServersTest : public ::testing::Test {
 protected:
  // The order of these members matters: mailboxes refers to transport, and both parties are built
  // on mailboxes and clock, so those have to be constructed first and destroyed last.
  MailClientTransport transport;
  MailboxFiles mailboxes{transport};
  SystemClock clock;
  MessageBoxRecorder boxes;
  SealedParty alice{mailboxes, clock, kAlice};
  SealedParty bob{mailboxes, clock, kBob};
  // Rows already taken from each party. TakeRows empties its source, so Shows collects them here
  // for later checks.
  std::vector<EventRow> atAlice;
  std::vector<EventRow> atBob;

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so without the servers the reason
    // is the one thing reported.
    std::string problem = LocalMailServersProblem();
    ASSERT_TRUE(problem.empty()) << problem;
    std::vector<MailAccount> accounts = LocalMailAccounts();
    ASSERT_GE(accounts.size(), 2u);
    // Mails left by an earlier run would otherwise be fetched, reported and counted as part of
    // this one.
    EmptyExchangeMailboxes(accounts);
    alice.party.engine->SetSettings(AccountSettings(accounts[0]));
    bob.party.engine->SetSettings(AccountSettings(accounts[1]));
    alice.WriteBook({kBob});
    bob.WriteBook({kAlice});
    alice.party.engine->SetPeerAddress(kBob);
    alice.party.engine->SetKnownPeers({kBob});
    bob.party.engine->SetPeerAddress(kAlice);
    bob.party.engine->SetKnownPeers({kAlice});

    const std::stop_token never;  // a token nobody stops
    // Only Alice offers. Bob's poll stores her key and answers with his own, hence the order of
    // the two waits below.
    ASSERT_TRUE(alice.sealing.OfferKey(alice.party.engine->Settings(), kBob, never).ok);
    auto holdsKey = [](SealedParty& at, const std::string& peer) {
      // Real delivery takes time, so each try polls once more. The entry exists from WriteBook on,
      // which makes the dereference below valid; its state stays None until a key arrives.
      at.party.engine->PollRound();
      return at.KeyOf(peer)->state != PeerKey::State::None;
    };
    ASSERT_TRUE(WaitFor([&] { return holdsKey(bob, kAlice); }));
    ASSERT_TRUE(WaitFor([&] { return holdsKey(alice, kBob); }));
    ConfirmKey(alice, bob);
    ConfirmKey(bob, alice);
    // The rows about the received keys are thrown away, so the tests see only what they cause
    // themselves.
    alice.party.rows.TakeRows();
    bob.party.rows.TakeRows();
  }

  // Moves new rows into `seen` before searching all of them, so waiting for one row does not lose
  // another that came along with it.
  bool Shows(SealedParty& at, std::vector<EventRow>& seen, const EventRow& row) {
    for (EventRow& taken : at.party.rows.TakeRows()) seen.push_back(std::move(taken));
    return std::find(seen.begin(), seen.end(), row) != seen.end();
  }

  // Downloads as Alice. `during` runs each time the wait is asked whether to give up, which lets a
  // test act in the middle of the transfer; after 90 seconds the answer is yes.
  DownloadOutcome Download(const std::string& name, std::function<void()> during = {}) {
    alice.party.engine->SetSelectedFileName(name);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    ThreadWait wait([&] {
      if (during) during();
      return std::chrono::steady_clock::now() > deadline;
    });
    return alice.party.engine->Download(wait);
  }
};

TEST_F(SealedOverMailServersTest, ChatAndAMultiChunkDownloadLeaveNothingReadableInTheMailboxes) {
  const std::string line = "meet me at the north gate at nine";
  const std::string japanese = Sjis("北門で九時に");
  const std::string name = "secret-plan-2027.bin";
  // Two full chunks and a short third one of 4321 bytes.
  const std::string bytes = RandomBytes(2 * kChunkSize + 4321, 21);
  WriteFileBytes(bob.party.Up(name), bytes);
  alice.party.engine->StartPolling();
  bob.party.engine->StartPolling();

  alice.party.engine->SendChatLine(line + "\r\n" + japanese);
  EXPECT_TRUE(WaitFor([&] { return Shows(bob, atBob, {kAlice, line + "\r\n" + japanese}); }));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ThreadWait listWait([&] { return std::chrono::steady_clock::now() > deadline; });
  ASSERT_EQ(alice.party.engine->RequestFileList(listWait), FileListOutcome::Received);
  EXPECT_EQ(Download(name), DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.party.Down(name)) == bytes);

  // The Japanese line is looked for both in Shift_JIS and as converted by SjisToJis, because
  // either form in a mailbox would be readable.
  std::vector<std::string> secrets = {line,     "north gate", SjisToJis(japanese),
                                      japanese, name,         "secret-plan"};
  for (std::size_t chunk = 0; chunk < 3; ++chunk) {
    // 57 bytes give 76 base64 characters without padding, the longest line MIME allows. Offsets 0
    // and 570 are multiples of 57, so in a chunk sent in plain each piece would stand unbroken on
    // one line.
    for (std::size_t at : {std::size_t{0}, std::size_t{57 * 10}}) {
      secrets.push_back(Base64Text(bytes.substr(chunk * kChunkSize + at, 57)));
    }
  }
  auto sealedMails = [&] {
    // A set of body starts counts a mail once, although it may have been recorded both as a file
    // and as fetched.
    std::set<std::string> sealed;
    for (const std::string& file : mailboxes.Files()) {
      if (Contains(file, "X-Quillcourier-Sealed: 1")) sealed.insert(BodyStart(file));
    }
    return sealed.size();
  };
  // Chat, Request, FileInfo, FileRequest, three chunks and the end mark with
  // their receipts; the transfer extension may send a part again. The end
  // mark's receipt is seen once Bob has looked at his mailbox after it.
  EXPECT_TRUE(WaitFor([&] { return sealedMails() >= 12; })) << sealedMails() << " sealed";
  // Looks at every recorded mail, the key offers included, and not only at the sealed ones.
  for (const std::string& file : mailboxes.Files()) {
    for (const std::string& secret : secrets) EXPECT_FALSE(Contains(file, secret)) << secret;
  }
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(SealedOverMailServersTest, ForgedMailsAreDroppedAndReportedAndTheDownloadIsUnharmed) {
  // Four chunks, so that transfer is still going on when the forged mails go out after the first
  // one.
  const std::string bytes = RandomBytes(3 * kChunkSize + 99, 22);
  WriteFileBytes(bob.party.Up("real.bin"), bytes);
  WriteFileBytes(bob.party.Up("other.bin"), "not asked for by Alice");
  bob.party.engine->StartPolling();
  alice.party.engine->StartPolling();
  bool forged = false;
  const std::string chunk = BreakIntoLines(Base64Text(RandomBytes(kChunkSize, 23)));
  const std::string data = SubjectMarker(ExchangeKind::FileData);
  const DownloadOutcome outcome = Download("real.bin", [&] {
    // Waits until at least one whole chunk has arrived and then lets the forging happen once,
    // however often the wait asks.
    if (forged || alice.party.rows.LatestProgress().received < kChunkSize) return;
    forged = true;
    // SendForged writes the subject as it is given, so line breaks inside it become further header
    // lines, here the MIME lines of a chunk.
    std::string chunkSubject = data;
    for (const MailHeader& line : ChunkMimeHeaders())
      chunkSubject += "\r\n" + line.name + ": " + line.value;
    SendForged(kBob, kAlice, chunkSubject, chunk);
    // A FileData mail with an empty body is the end mark; if it were believed, the download would
    // end too early.
    SendForged(kBob, kAlice, data, "");
    SendForged(kBob, kAlice, SubjectMarker(ExchangeKind::Chat), "forged chat line");
    // The opposite direction: a request in Alice's name for a file that does exist at Bob, so that
    // only the lack of a seal speaks against it.
    SendForged(kAlice, kBob, SubjectMarker(ExchangeKind::FileRequest), "other.bin");
  });
  EXPECT_TRUE(forged);
  EXPECT_EQ(outcome, DownloadOutcome::Complete);
  EXPECT_TRUE(ReadFileBytes(alice.party.Down("real.bin")) == bytes);

  const EventRow droppedAtAlice{kBob, kSealDroppedText};
  const EventRow droppedAtBob{kAlice, kSealDroppedText};
  EXPECT_TRUE(WaitFor([&] { return Shows(bob, atBob, droppedAtBob); }));
  EXPECT_TRUE(WaitFor([&] {
    // The mailbox is asked only once the row has been seen. Both are needed: the row may come from
    // the forged chunk while the forged chat line is still waiting.
    return Shows(alice, atAlice, droppedAtAlice) &&
           MailsWaiting(alice.party.engine->Settings(), ExchangeKind::Chat) == 0;
  }));
  // One report per claimed sender, and no trace of the forged mails otherwise.
  EXPECT_EQ(std::count(atAlice.begin(), atAlice.end(), droppedAtAlice), 1);
  EXPECT_EQ(std::count(atBob.begin(), atBob.end(), droppedAtBob), 1);
  for (const EventRow& row : atAlice) EXPECT_NE(row.message, "forged chat line");
  for (const EventRow& row : atBob) {
    // This row would show that Bob had taken the forged request.
    EXPECT_NE(row.message, std::string("other.bin") + kDownloadRequestedText);
  }
  EXPECT_EQ(MailsWaiting(alice.party.engine->Settings(), ExchangeKind::FileData), 0);
}
