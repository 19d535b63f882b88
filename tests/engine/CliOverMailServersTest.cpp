/*
 * Runs the command line client as separate processes against local mail servers and judges it by
 * exit status, printed rows and the files it leaves. The fixture gives Alice and Bob a start
 * folder each; these folders and the two mailboxes are the state the processes share. A typical
 * test fills Bob's Up, starts his listen, runs a command for Alice and compares her output and her
 * Down with what Bob had. Where one process must reach a certain point before another acts, the
 * test polls output or files on disk with a time limit.
 */
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "CliCommands.h"
#include "CliProcess.h"
#include "CodePage.h"
#include "DecimalText.h"
#include "EngineFolders.h"
#include "EngineParties.h"
#include "ExchangeMailboxes.h"
#include "File.h"
#include "LocalMailServers.h"
#include "MailClientTransport.h"
#include "ResumeRecordFile.h"
#include "SealingTexts.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The bytes the first progress line of a get gives as received.
std::uint64_t FirstProgress(const std::string& errors, const std::string& name) {
  // The first match counts, since the progress lines of one get come in order. For "big.bin:
  // 786432 of 18874467 bytes" the number starts after the name and two more characters, and 786432
  // is returned. Without a progress line the result is 0, which fails a caller that expects at
  // least the kept bytes.
  std::size_t at = errors.find(name + ": ");
  if (at == std::string::npos) return 0;
  std::string_view count = std::string_view(errors).substr(at + name.size() + 2);
  return ParseLeadingDecimal<std::uint64_t>(count).value();
}

// Polls done about every 20 ms until it holds or the limit has passed. The condition is tested
// before the clock, so it runs at least once and once more after the last sleep. The limit does
// not cut a call of done short: a condition that runs a whole command can overrun it. The steady
// clock keeps a change of the system time from shortening or stretching the wait.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether the download in the start folder keeps a whole chunk within a minute.
bool KeepsAChunkSoon(const std::string& startFolder) {
  // The record on the disk is read rather than the output of the get, because it tells what would
  // outlast a kill of the process.
  const std::string work = ResumeRecordPath(PlacedWorkFilePath(startFolder));
  return WaitFor(
      [&] {
        // No record yet counts as nothing kept, so the polling goes on until the get has written
        // one.
        std::optional<ResumeRecord> record = ReadResumeRecord(work);
        return record && record->kept >= kChunkSize;
      },
      std::chrono::seconds(60));
}

}  // namespace

// Two clients in two start folders, set up for the accounts of the local servers.
class CliOverMailServersTest : public ::testing::Test {
 protected:
  // Settings, address book, Up and Down lie under the start folder, so two folders make two
  // independent clients. A command run in one of them while its listen is running works on the
  // same files as that listen.
  TempFolder aliceFolder;
  TempFolder bobFolder;
  // Index 0 is Alice and index 1 is Bob throughout the tests.
  std::vector<MailAccount> accounts;

  // Mailboxes outlive a test while the start folders do not, so they have to be emptied here. A
  // fatal failure in a helper returns from that helper alone and SetUp goes on, but GoogleTest
  // then skips the test body.
  void SetUp() override {
    std::string problem = LocalMailServersProblem();
    ASSERT_TRUE(problem.empty()) << problem;
    accounts = LocalMailAccounts();
    ASSERT_GE(accounts.size(), 2u);
    // A mail of the test before (a request nobody answered there) may still be in
    // the SMTP server's queue; what it brings about would answer this test's asker.
    EmptyExchangeMailboxes(accounts);
    // The first emptying removes what lies there already, the pause lets the queue deliver, and
    // the second removes what came in meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EmptyExchangeMailboxes(accounts);
    // This has to follow the emptying: add-peer mails a key offer, and the tests about keys need
    // the two offers still waiting in the mailboxes when the listeners start.
    SetUpClient(aliceFolder, accounts[0], accounts[1]);
    SetUpClient(bobFolder, accounts[1], accounts[0]);
  }

  // Expects add-peer to end with kExitOk, which means that its key offer went out as well; with an
  // unreachable server the command ends with kExitNotSent.
  void SetUpClient(const TempFolder& folder, const MailAccount& own, const MailAccount& peer) {
    SetUpAccount(folder, own);
    ASSERT_EQ(RunCli(folder.Path(), {"add-peer", peer.name, peer.address}), kExitOk);
  }

  // Stores the account without any peer, for tests that add the peer later or set an existing
  // folder up again. The password goes in as a line on standard input and not as an argument. When
  // a test body calls this, a fatal failure here does not end that body.
  void SetUpAccount(const TempFolder& folder, const MailAccount& own) {
    std::string errors;
    // A provider's account: submission with STARTTLS and POP3 over TLS.
    ASSERT_EQ(RunCli(folder.Path(),
                     {"setup", "--smtp", kMailServerHost, "--pop", kMailServerHost, "--email",
                      own.address, "--user", own.user, "--smtp-port",
                      std::to_string(kSubmissionPort), "--smtp-security", "starttls", "--pop-port",
                      std::to_string(kPop3sPort), "--pop-security", "tls", "--ca-file", own.caFile},
                     own.password + "\n", nullptr, &errors),
              kExitOk)
        << errors;
  }
};

// Feeds wrong arguments to a folder without settings, then tries the accepted ends of a range,
// then adds a peer without a reachable server. The order matters: the refusals need a folder in
// which no setup has succeeded yet.
TEST_F(CliOverMailServersTest, ArgumentsAndSettingsAreCheckedWithClearMessages) {
  // One run of the program: its arguments, what it reads from standard input (the password, for
  // setup) and what it must answer. errorPart is looked for anywhere in standard error and also
  // names the case when a check fails.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string errorPart;
  };
  TempFolder fresh;
  // The cases share one folder, and the one for listen depends on that: it is told to do the
  // initial setup first just because none of the setups before it has stored an account. The setup
  // with empty input gets the same message, as no password came.
  const Case cases[] = {
      {{"setup", "--smtp", "localhost", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a"},
       "secret\n",
       kExitUsage,
       "SMTPサーバー名称が正しくありません。"},
      {{"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a"},
       "",
       kExitUsage,
       "初期設定を行ってください。"},
      {{"setup", "--smtp", "127.0.0.1"}, "", kExitUsage, "setup needs --pop"},
      {{"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a", "--smtp-port", "70000"},
       "secret\n",
       kExitUsage,
       "--smtp-port needs a port number from 1 to 65535"},
      {{"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a", "--pop-security", "ssl"},
       "secret\n",
       kExitUsage,
       "--pop-security takes none, starttls or tls"},
      {{"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a", "--receive", "maildir"},
       "secret\n",
       kExitUsage,
       "--receive takes pop3 or imap"},
      {{"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a", "--receive", "imap", "--imap-security", "ssl"},
       "secret\n",
       kExitUsage,
       "--imap-security takes none, starttls or tls"},
      {{"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a", "--poll-seconds", "0"},
       "secret\n",
       kExitUsage,
       "--poll-seconds needs a whole number of seconds from 1 to 3600"},
      {{"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a", "--poll-seconds", "1.5"},
       "secret\n",
       kExitUsage,
       "--poll-seconds needs a whole number of seconds from 1 to 3600"},
      {{"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email", "a@quill.test", "--user",
        "a", "--ca-file", "/nonexistent/ca.pem"},
       "secret\n",
       kExitUsage,
       "cannot read the --ca-file /nonexistent/ca.pem"},
      {{"add-peer", "Bob", "@quill.test"},
       "",
       kExitUsage,
       "入力されたメールアドレスが正しくありません"},
      {{"listen"}, "", kExitUsage, "初期設定を行ってください。"},
      {{"get", "a.txt"}, "", kExitUsage, "get needs --peer"},
      {{"get", "--peer", "bob@quill.test", ".."}, "", kExitUsage, "plain file name"},
      {{"files", "--peer", "bob@quill.test", "--timeout", "soon"}, "", kExitUsage, "--timeout"},
      {{"fly"}, "", kExitUsage, "unknown command fly"},
      {{}, "", kExitUsage, "no command given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorPart);
    std::string errors;
    EXPECT_EQ(RunCli(fresh.Path(), c.args, c.input, nullptr, &errors), c.status);
    EXPECT_TRUE(Contains(errors, c.errorPart)) << errors;
  }
  // The && stops at a missing file, so nothing is read then. A file that exists passes too, as
  // long as it holds no poll interval.
  EXPECT_FALSE(std::filesystem::exists(fresh.Path() / "address.xml") &&
               Contains(ReadFileBytes((fresh.Path() / "address.xml").string()), "pollseconds"))
      << "a refused setup stores nothing";
  // Both ends of the range are accepted, while 0 and 1.5 were refused above. The value has to
  // reach address.xml as it was typed.
  for (const char* seconds : {"1", "3600"}) {
    SCOPED_TRACE(seconds);
    std::string errors;
    EXPECT_EQ(RunCli(fresh.Path(),
                     {"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email",
                      "a@quill.test", "--user", "a", "--poll-seconds", seconds},
                     "secret\n", nullptr, &errors),
              kExitOk)
        << errors;
    EXPECT_TRUE(Contains(ReadFileBytes((fresh.Path() / "address.xml").string()),
                         std::string("<pollseconds>") + seconds + "</pollseconds>"));
  }
  {
    SCOPED_TRACE("a peer added while the SMTP server cannot be reached");
    // Port 1 on the loopback has no server, so setup succeeds and the failure shows up at the
    // first mail, the key offer of add-peer.
    ASSERT_EQ(RunCli(fresh.Path(),
                     {"setup", "--smtp", "127.0.0.1", "--pop", "127.0.0.1", "--email",
                      "a@quill.test", "--user", "a", "--smtp-port", "1"},
                     "secret\n"),
              kExitOk);
    std::string errors;
    // kExitNotSent speaks of the offer alone. The peer is stored all the same, and the message
    // names the offer-key command that makes up for it, so add-peer need not be repeated.
    EXPECT_EQ(RunCli(fresh.Path(), {"add-peer", "Carol", "carol@quill.test"}, "", nullptr, &errors),
              kExitNotSent);
    EXPECT_TRUE(Contains(errors, "offer-key --peer carol@quill.test")) << errors;
    EXPECT_TRUE(
        Contains(ReadFileBytes((fresh.Path() / "address.xml").string()), "carol@quill.test"));
  }
  std::string help;
  EXPECT_EQ(RunCli(fresh.Path(), {"--help"}, "", &help), kExitOk);
  EXPECT_TRUE(Contains(help, "Usage: quillcourier-cli"));
  EXPECT_TRUE(std::filesystem::is_directory(fresh.Path() / "Up"));
  EXPECT_TRUE(std::filesystem::is_directory(fresh.Path() / "Down"));
}

// Takes one pair of clients through chat, file list, download and a request for an unknown file
// while a single listen serves Bob's side. The rows of that listen are compared at the end, after
// it has exited.
TEST_F(CliOverMailServersTest, ChatFilesAndGetBetweenTwoClients) {
  // A chunk is 786432 bytes, so this is 790753 bytes: one full chunk and a short second one. The
  // same number must turn up in the file list and in the progress lines below.
  const std::string bytes = RandomBytes(kChunkSize + 4321, 42);
  // The name is Shift_JIS on the disk, whereas the command line and the printed rows use UTF-8, so
  // the download also tests the conversion in both directions.
  WriteFileBytes(bobFolder.Text() + "/Up/" + Sjis("乱数.bin"), bytes);
  // A file in a subfolder of Up has to appear in the list as well.
  WriteFileBytes(bobFolder.Text() + "/Up/sub/note.txt", "note");
  CliProcess listener(bobFolder.Path(), {"listen"});

  std::string output;
  std::string errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"chat", "--peer", "bob@quill.test"}, "日本語です\n二行目\n",
                   &output, &errors),
            kExitOk)
      << errors;
  // Two lines of input stay one message and one row: the break between them is printed as the four
  // characters \r\n, and the newline that ends the input adds nothing.
  EXPECT_EQ(output, "alice@quill.test\t日本語です\\r\\n二行目\n");
  // A line that would retitle, clear and recolour a terminal reaches both as text.
  EXPECT_EQ(RunCli(aliceFolder.Path(),
                   {"chat", "--peer", "bob@quill.test", "\x1B]0;owned\x07\x1B[2J\x1B[31mred"}, "",
                   &output, &errors),
            kExitOk)
      << errors;
  // Control bytes become a backslash, x and two lower-case hex digits, so ESC is printed as \x1b
  // and BEL as \x07. The same row is expected from Bob's listener further down.
  const std::string shown = "alice@quill.test\t\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\n";
  EXPECT_EQ(output, shown);

  EXPECT_EQ(RunCli(aliceFolder.Path(), {"files", "--peer", "bob@quill.test", "--timeout", "30"}, "",
                   &output, &errors),
            kExitOk)
      << errors;
  EXPECT_TRUE(Contains(output, "乱数.bin\t790753\n")) << output;
  EXPECT_TRUE(Contains(output, "note.txt\t4\n")) << output;

  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "乱数.bin"}, "", &output,
                   &errors),
            kExitOk)
      << errors;
  // Comparing inside EXPECT_TRUE keeps a failure from dumping hundreds of thousands of random
  // bytes into the test log.
  EXPECT_TRUE(ReadFileBytes(aliceFolder.Text() + "/Down/" + Sjis("乱数.bin")) == bytes);
  // Standard error is a file here: a line at the start and one at the end, no rewriting.
  EXPECT_EQ(errors.find('\r'), std::string::npos) << errors;
  EXPECT_TRUE(Contains(errors, "乱数.bin: 790753 of 790753 bytes\n")) << errors;
  // Counts the progress lines by their prefix. Going on from at + 1 is enough, as a match cannot
  // overlap the next one.
  std::size_t progressLines = 0;
  for (std::size_t at = errors.find("乱数.bin: "); at != std::string::npos;
       at = errors.find("乱数.bin: ", at + 1)) {
    ++progressLines;
  }
  EXPECT_EQ(progressLines, 2u) << errors;
  EXPECT_TRUE(Contains(output, "bob@quill.test\t乱数.binのダウンロード終了\n")) << output;

  // A file that Bob does not list ends with kExitFailure and a reason of its own, apart from the
  // timeout a silent peer would give.
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "missing.txt"}, "",
                   nullptr, &errors),
            kExitFailure);
  EXPECT_TRUE(Contains(errors, "does not offer missing.txt")) << errors;

  listener.Signal(SIGTERM);
  // SIGTERM lets listen finish and end with kExitOk. The output is read after the wait, so no row
  // can still be on its way.
  EXPECT_EQ(listener.Wait(std::chrono::seconds(40)), kExitOk);
  const std::string rows = listener.Output();
  EXPECT_TRUE(Contains(rows, "alice@quill.test\t日本語です\\r\\n二行目\n")) << rows;
  EXPECT_TRUE(Contains(rows, shown)) << rows;
  EXPECT_TRUE(Contains(rows, "alice@quill.test\tファイル要求リクエストがありました。\n")) << rows;
  EXPECT_TRUE(Contains(rows, "alice@quill.test\t乱数.binのダウンロード要求がありました。\n"))
      << rows;
}

// A server that refuses the mail, or whose certificate does not verify: every
// command says so and ends with kExitNotSent, and no line is shown as sent.
TEST_F(CliOverMailServersTest, AMailTheServerDidNotTakeIsNeverShownAsSent) {
  // connection holds the options in which a case differs. The first leaves out --smtp-security, so
  // the server sees a plain session; the second asks for STARTTLS but leaves out --ca-file, so the
  // certificate has no known issuer.
  struct Case {
    const char* name;
    std::vector<std::string> connection;
    std::string why;  // the server's refusal in the user's words
  };
  const MailAccount& alice = accounts[0];
  const std::string submission = std::to_string(kSubmissionPort);
  const std::string pop3s = std::to_string(kPop3sPort);
  const Case cases[] = {
      {"submission without TLS: 530",
       {"--smtp-port", submission, "--pop-port", pop3s, "--pop-security", "tls", "--ca-file",
        alice.caFile},
       "は、暗号化とログインなしではメールを受け付けません。"},
      {"a certificate of no trusted CA",
       {"--smtp-port", submission, "--smtp-security", "starttls", "--pop-port", pop3s,
        "--pop-security", "tls"},
       "の証明書を確認できませんでした。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::vector<std::string> setup = {"setup",       "--smtp",        kMailServerHost,
                                      "--pop",       kMailServerHost, "--email",
                                      alice.address, "--user",        alice.user};
    setup.insert(setup.end(), c.connection.begin(), c.connection.end());
    std::string output;
    std::string errors;
    // Setup accepts both connections. The trouble comes up when a mail is to go out, which is what
    // the three commands below do.
    ASSERT_EQ(RunCli(folder.Path(), setup, alice.password + "\n", nullptr, &errors), kExitOk)
        << errors;

    EXPECT_EQ(
        RunCli(folder.Path(), {"chat", "--peer", "bob@quill.test", "hello"}, "", &output, &errors),
        kExitNotSent);
    // The line is still printed, but marked in Japanese as one that could not be sent, so the row
    // differs from that of a delivered line.
    EXPECT_EQ(output, "alice@quill.test\t（送信できませんでした）hello\n");
    EXPECT_TRUE(Contains(errors, c.why)) << errors;
    EXPECT_TRUE(Contains(errors, "the line was not sent")) << errors;

    // kExitNotSent and not kExitTimeout: a request that never left is reported as such and not as
    // a peer who failed to answer in 20 s.
    EXPECT_EQ(RunCli(folder.Path(), {"files", "--peer", "bob@quill.test", "--timeout", "20"}, "",
                     nullptr, &errors),
              kExitNotSent);
    EXPECT_TRUE(Contains(errors, "the file list request to bob@quill.test was not sent")) << errors;

    EXPECT_EQ(RunCli(folder.Path(), {"add-peer", "Bob", "bob@quill.test"}, "", nullptr, &errors),
              kExitNotSent);
    EXPECT_TRUE(Contains(errors, "the key offer to bob@quill.test was not sent")) << errors;
    EXPECT_TRUE(Contains(ReadFileBytes((folder.Path() / "address.xml").string()), "bob@quill.test"))
        << "the entry stands";
  }
}

// Checks the warning of setup against the security of both connections. It ends with kExitOk in
// each case, so the warning does not stop the setup.
TEST_F(CliOverMailServersTest, SetupSaysWhichServerGetsThePasswordInClear) {
  struct Case {
    std::vector<std::string> connection;
    std::string warning;  // empty: none
  };
  // With neither connection protected, the warning names the POP3 password. With STARTTLS for SMTP
  // alone, it adds that the same password also serves SMTP, so protecting one side is not enough.
  // With both protected there must be no warning.
  const Case cases[] = {
      {{},
       "the POP3 password travels in clear to the POP3 server 127.0.0.1 with --pop-security none"},
      {{"--smtp-security", "starttls"},
       "the password SMTP logs in with as well travels in clear to the POP3 server 127.0.0.1 with "
       "--pop-security none"},
      {{"--smtp-security", "starttls", "--pop-security", "tls"}, ""},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    std::vector<std::string> setup = {"setup",        "--smtp",        kMailServerHost,
                                      "--pop",        kMailServerHost, "--email",
                                      "a@quill.test", "--user",        "a"};
    setup.insert(setup.end(), c.connection.begin(), c.connection.end());
    std::string errors;
    EXPECT_EQ(RunCli(folder.Path(), setup, "secret\n", nullptr, &errors), kExitOk);
    // The empty warning needs a branch of its own, because an empty string is found in any text
    // and the check below would then pass whatever was printed.
    if (c.warning.empty()) {
      EXPECT_FALSE(Contains(errors, "in clear")) << errors;
    } else {
      EXPECT_TRUE(Contains(errors, c.warning)) << errors;
    }
  }
}

// No listen runs for Bob here, so the request is mailed but nobody answers it. The command has to
// end by itself after the 2 s it was given.
TEST_F(CliOverMailServersTest, AQuietPeerEndsInATimeout) {
  std::string errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"files", "--peer", "bob@quill.test", "--timeout", "2"}, "",
                   nullptr, &errors),
            kExitTimeout);
  EXPECT_TRUE(Contains(errors, "no file list from bob@quill.test within 2 s")) << errors;
}

// Bob lists a file he then cannot open: the end mark comes alone, which is no empty file.
TEST_F(CliOverMailServersTest, AListedFileTheOwnerCannotOpenFailsTheGetAndKeepsDown) {
  const std::string up = bobFolder.Text() + "/Up/held.txt";
  const std::string down = aliceFolder.Text() + "/Down/held.txt";
  WriteFileBytes(up, "what Bob cannot open now");
  WriteFileBytes(down, "an earlier good copy");
  // The file has to be written before it is opened here. The handle lives until the end of the
  // test, so the file stays in use for as long as Bob's listener tries to serve it.
  File held;
  ASSERT_TRUE(held.Open(up, File::Mode::Read, nullptr)) << "held for exclusive use";
  CliProcess listener(bobFolder.Path(), {"listen"});

  std::string output;
  std::string errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "held.txt"}, "", &output,
                   &errors),
            kExitFailure);
  EXPECT_TRUE(Contains(errors, "bob@quill.test could not send held.txt")) << errors;
  EXPECT_TRUE(Contains(
      output,
      "bob@quill.test\theld.txtのダウンロードに失敗しました。相手がファイルを送れませんでした。\n"))
      << output;
  // The failed get neither replaces nor empties the copy already in Down, and it leaves no partial
  // file, since not a byte of content came.
  EXPECT_EQ(ReadFileBytes(down), "an earlier good copy");
  EXPECT_FALSE(FileExists(down + ".partial"));

  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(std::chrono::seconds(40)), kExitOk);
  EXPECT_TRUE(Contains(listener.Errors(), "Couldn't open file: " + up + ": the file is in use"))
      << listener.Errors();
}

// Bob's listener dies with SIGKILL while it serves: Alice's get gives up, her earlier
// copy stays whole, and the next get from the restarted listener brings the exact file.
TEST_F(CliOverMailServersTest, AnOwnerKilledMidServeLeavesDownWholeAndTheNextGetIsExact) {
  // More chunks than a window, so that the kill falls in the middle.
  const std::string bytes = RandomBytes(24 * kChunkSize + 99, 8);
  const std::string down = aliceFolder.Text() + "/Down/big.bin";
  WriteFileBytes(bobFolder.Text() + "/Up/big.bin", bytes);
  WriteFileBytes(down, "an earlier good copy");
  // Held by pointer so that a second listener can take the place of the killed one within the same
  // test.
  auto listener =
      std::make_unique<CliProcess>(bobFolder.Path(), std::vector<std::string>{"listen"});
  CliProcess get(aliceFolder.Path(),
                 {"get", "--peer", "bob@quill.test", "--timeout", "5", "big.bin"});
  // Once a whole chunk is on the disk, the kill leaves a part worth keeping. With 24 chunks and 99
  // bytes to send, much of the file is still to come at that moment.
  ASSERT_TRUE(KeepsAChunkSoon(aliceFolder.Text())) << get.Errors();
  listener->Signal(SIGKILL);
  // The wait makes sure the old listener is gone before a new one starts in the same folder.
  listener->Wait();
  listener = std::make_unique<CliProcess>(bobFolder.Path(), std::vector<std::string>{"listen"});

  // With --timeout 5 the get gives up although a new listener already runs. The test after this
  // one leaves the option out and sees the get ask again instead.
  EXPECT_EQ(get.Wait(), kExitTimeout) << get.Errors();
  EXPECT_EQ(ReadFileBytes(down), "an earlier good copy");
  // The part kept in Down must be a true beginning of Bob's file: at least one chunk, less than
  // the whole 18874467 bytes, and equal to it byte for byte as far as it goes.
  const std::string partial = ReadFileBytes(down + ".partial");
  EXPECT_GE(partial.size(), kChunkSize);
  EXPECT_LT(partial.size(), bytes.size());
  EXPECT_TRUE(partial == bytes.substr(0, partial.size()));
  EXPECT_TRUE(Contains(get.Output(), "bob@quill.test\tbig.binのダウンロードを中断しました。\n"))
      << get.Output();
  EXPECT_TRUE(
      Contains(get.Output(), "bob@quill.test\t受け取った部分をbig.bin.partialに残しました。\n"));

  // The record beside the partial file is what lets the next get go on from there.
  EXPECT_TRUE(FileExists(down + ".partial.resume"));

  std::string errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "big.bin"}, "", nullptr,
                   &errors),
            kExitOk)
      << errors;
  EXPECT_EQ(ReadFileBytes(down), "an earlier good copy");
  // big.bin is taken by the earlier copy, so the finished download gets the next free name,
  // big.2.bin, and the earlier copy stays as it was.
  EXPECT_TRUE(ReadFileBytes(aliceFolder.Text() + "/Down/big.2.bin") == bytes);
  EXPECT_GE(FirstProgress(errors, "big.bin"), partial.size()) << "the kept part is not asked again";
  EXPECT_FALSE(FileExists(down + ".partial"));
  listener->Signal(SIGTERM);
  EXPECT_EQ(listener->Wait(std::chrono::seconds(40)), kExitOk);
}

// Bob's listen is stopped amid the serve: Alice's get notices the silence and
// asks again, and once listen runs again the file comes whole within the timeout.
TEST_F(CliOverMailServersTest, AGetFinishesAfterTheOwnersListenStoppedAndStartedAgain) {
  const std::string bytes = RandomBytes(24 * kChunkSize + 7, 9);
  const std::string down = aliceFolder.Text() + "/Down/back.bin";
  WriteFileBytes(bobFolder.Text() + "/Up/back.bin", bytes);
  auto listener =
      std::make_unique<CliProcess>(bobFolder.Path(), std::vector<std::string>{"listen"});
  CliProcess get(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "back.bin"});
  ASSERT_TRUE(KeepsAChunkSoon(aliceFolder.Text())) << get.Errors();
  listener->Signal(SIGTERM);
  EXPECT_EQ(listener->Wait(std::chrono::seconds(40)), kExitOk);
  const std::string silent =
      "bob@quill.test\t相手から応答がないため、back.binの続きを改めて要求します。\n";
  // The new listener may start only after this row. Started sooner, it could answer before the get
  // had noticed the silence, and the repeated request would go untested.
  ASSERT_TRUE(WaitFor([&] { return Contains(get.Output(), silent); }, std::chrono::seconds(90)))
      << get.Output();
  listener = std::make_unique<CliProcess>(bobFolder.Path(), std::vector<std::string>{"listen"});

  EXPECT_EQ(get.Wait(std::chrono::seconds(180)), kExitOk) << get.Errors();
  // No earlier copy lies in Down here, so the file arrives under its own name.
  EXPECT_TRUE(ReadFileBytes(down) == bytes);
  EXPECT_TRUE(Contains(get.Output(), "bob@quill.test\tback.binのダウンロード終了\n"))
      << get.Output();
  EXPECT_FALSE(FileExists(down + ".partial"));
  listener->Signal(SIGTERM);
  EXPECT_EQ(listener->Wait(std::chrono::seconds(40)), kExitOk);
}

// An interrupted get tells Bob's listen, which stops serving at once: it shows
// the next chat line (a serve would hold it for minutes) and sends no more chunks.
TEST_F(CliOverMailServersTest, AnInterruptedGetLeavesTheOwnerQuiet) {
  WriteFileBytes(bobFolder.Text() + "/Up/quiet.bin", RandomBytes(24 * kChunkSize, 10));
  CliProcess listener(bobFolder.Path(), {"listen"});
  {
    // The inner block ends the life of this process object before the chat lines go out, while
    // Bob's listener stays for the rest of the test.
    CliProcess get(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "quiet.bin"});
    ASSERT_TRUE(KeepsAChunkSoon(aliceFolder.Text())) << get.Errors();
    get.Signal(SIGINT);
    EXPECT_EQ(get.Wait(), kExitInterrupted) << get.Errors();
  }
  // Sends one chat line and tells whether the listener shows it within 30 s. The output of the
  // listener only grows, so each call needs a text of its own; a repeated one would match the
  // earlier row at once. The lambda returns a bool and so has to use EXPECT, as ASSERT needs a
  // void function.
  auto chatShown = [&](const std::string& line) {
    EXPECT_EQ(RunCli(aliceFolder.Path(), {"chat", "--peer", "bob@quill.test", line}), kExitOk);
    return WaitFor([&] { return Contains(listener.Output(), "alice@quill.test\t" + line + "\n"); },
                   std::chrono::seconds(30));
  };
  ASSERT_TRUE(chatShown("after the cancel")) << listener.Output();
  // What Bob sent before he heard of it is delivered by now; nothing comes after.
  MailClientTransport transport;
  const std::stop_token never;  // a token nobody stops
  const MailSettings alice = AccountSettings(accounts[0]);
  // Fetches the file data mails from Alice's mailbox directly, without her client, and gives their
  // number. A failed fetch fails the test, so an error cannot pass for an empty mailbox.
  auto chunksWaiting = [&] {
    MailsByKind mails;
    EXPECT_TRUE(transport.FetchMails(alice, {ExchangeKind::FileData}, mails, never).ok);
    return mails[ExchangeKind::FileData].size();
  };
  // The number does not matter here: this call clears away the chunks that were under way when Bob
  // heard of the cancel.
  chunksWaiting();
  // A second chat round gives a serve that had not stopped the time to send another chunk, which
  // the count after it would find.
  ASSERT_TRUE(chatShown("a round later")) << listener.Output();
  EXPECT_EQ(chunksWaiting(), 0u);
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(std::chrono::seconds(40)), kExitOk);
}

// Alice's get dies with SIGKILL half way; the next get takes up what is on the
// disk and asks only for the rest, unless Bob's file has changed meanwhile.
TEST_F(CliOverMailServersTest, AnAskerKilledHalfWayResumesUnlessTheOwnersFileChanged) {
  CliProcess listener(bobFolder.Path(), {"listen"});
  const std::string work = PlacedWorkFilePath(aliceFolder.Text());
  // One listener serves both rounds: first the file stays the same between the two gets, then it
  // changes. The seed differs as well, so the rounds do not share their content.
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    std::string bytes = RandomBytes(6 * kChunkSize + 5, changed ? 2 : 1);
    const std::string down = aliceFolder.Text() + "/Down/six.bin";
    WriteFileBytes(bobFolder.Text() + "/Up/six.bin", bytes);
    std::uint64_t kept = 0;
    {
      CliProcess get(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "six.bin"});
      ASSERT_TRUE(WaitFor(
          [&] {
            std::optional<ResumeRecord> record = ReadResumeRecord(ResumeRecordPath(work));
            // Each poll refreshes kept. The get may store more between the last poll and the kill,
            // so the value is a lower bound, and the resumed get is compared with >=.
            kept = record ? record->kept : 0;
            return kept >= 2 * kChunkSize;
          },
          std::chrono::seconds(60)))
          << get.Errors();
      get.Signal(SIGKILL);
      // The next get works in the same start folder, where one download at a time is allowed, so
      // the killed one has to be gone first.
      get.Wait();
    }
    EXPECT_FALSE(FileExists(down));
    if (changed) {
      // Changes one bit at index 786432, the first byte of the second chunk. The size stays the
      // same and the byte lies in the part already kept, so a get that merely carried on would
      // produce a mixture of both versions, which the comparison below would catch.
      bytes[kChunkSize] = static_cast<char>(bytes[kChunkSize] ^ 0x40);
      WriteFileBytes(bobFolder.Text() + "/Up/six.bin", bytes);
    }
    std::string errors;
    EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "six.bin"}, "",
                     nullptr, &errors),
              kExitOk)
        << errors;
    EXPECT_TRUE(ReadFileBytes(down) == bytes);
    // A changed file may have to start over, so a minimum for the first progress line is required
    // of the unchanged one alone.
    if (!changed) {
      EXPECT_GE(FirstProgress(errors, "six.bin"), kept);
    }
    EXPECT_FALSE(FileExists(work));
    EXPECT_FALSE(FileExists(ResumeRecordPath(work)));
    // The second round expects no six.bin before its download is done, and a copy left here would
    // also make the new file take another name.
    RemoveFile(down);
  }
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(std::chrono::seconds(40)), kExitOk);
}

// Down is a link to another file system; a second get in the start folder
// while the first runs is refused at once, and the first brings its own bytes.
TEST_F(CliOverMailServersTest, ASecondGetInTheStartFolderIsRefusedAndDownMayBeElsewhere) {
  FolderElsewhere down;
  // A rename cannot cross file systems, so with Down linked elsewhere a finished download cannot
  // simply be renamed into it from the start folder.
  ASSERT_TRUE(down.LinkAsDown(aliceFolder.Path())) << "/dev/shm is no file system of its own";
  const std::string bytes = RandomBytes(4 * kChunkSize + 17, 31);
  WriteFileBytes(bobFolder.Text() + "/Up/first.bin", bytes);
  WriteFileBytes(bobFolder.Text() + "/Up/second.txt", "second");
  CliProcess listener(bobFolder.Path(), {"listen"});
  CliProcess first(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "first.bin"});
  const std::string work = ResumeRecordPath(PlacedWorkFilePath(aliceFolder.Text()));
  // Once a resume record can be read, the first get is at work in the start folder, so the second
  // one really meets a running download.
  ASSERT_TRUE(WaitFor([&] { return ReadResumeRecord(work).has_value(); }, std::chrono::seconds(60)))
      << first.Errors();

  std::string output;
  std::string errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "second.txt"}, "",
                   &output, &errors),
            kExitFailure);
  EXPECT_TRUE(Contains(errors, "another download runs in this start folder")) << errors;

  EXPECT_EQ(first.Wait(), kExitOk) << first.Errors();
  EXPECT_TRUE(ReadFileBytes((down.Path() / "first.bin").string()) == bytes);
  // The refused get leaves nothing behind in Down. The same command succeeds below, once the first
  // download has ended and its work file is gone.
  EXPECT_FALSE(FileExists(aliceFolder.Text() + "/Down/second.txt"));
  EXPECT_FALSE(FileExists(PlacedWorkFilePath(aliceFolder.Text())));
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "second.txt"}), kExitOk);
  EXPECT_EQ(ReadFileBytes((down.Path() / "second.txt").string()), "second");
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(std::chrono::seconds(40)), kExitOk);
}

// Runs setup again over an existing account. Each accepted value must replace the former one in
// address.xml, and any other word is refused as a usage error.
TEST_F(CliOverMailServersTest, SetupTurnsTheExtensionOffAndOn) {
  const std::string settings = aliceFolder.Text() + "/address.xml";
  for (const char* value : {"off", "on"}) {
    std::string errors;
    ASSERT_EQ(RunCli(aliceFolder.Path(),
                     {"setup", "--smtp", kMailServerHost, "--pop", kMailServerHost, "--email",
                      accounts[0].address, "--user", accounts[0].user, "--extensions", value},
                     accounts[0].password + "\n", nullptr, &errors),
              kExitOk)
        << errors;
    EXPECT_TRUE(
        Contains(ReadFileBytes(settings), std::string("<extensions>") + value + "</extensions>"));
  }
  std::string errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(),
                   {"setup", "--smtp", kMailServerHost, "--pop", kMailServerHost, "--email",
                    accounts[0].address, "--user", accounts[0].user, "--extensions", "maybe"},
                   accounts[0].password + "\n", nullptr, &errors),
            kExitUsage);
  EXPECT_TRUE(Contains(errors, "--extensions takes on or off")) << errors;
}

// After a get that Bob's copy answered with the extension, Alice's address book
// remembers it, and the next get, in a new process, sends its request at once.
TEST_F(CliOverMailServersTest, AGetFromAPeerSeenToSpeakTheExtensionAsksForNoFileList) {
  const std::string first = RandomBytes(kChunkSize + 17, 61);
  const std::string second = RandomBytes(2 * kChunkSize + 3, 62);
  WriteFileBytes(bobFolder.Text() + "/Up/first.bin", first);
  WriteFileBytes(bobFolder.Text() + "/Up/second.bin", second);
  CliProcess listener(bobFolder.Path(), {"listen"});
  const std::string book = aliceFolder.Text() + "/address.xml";
  // The tag is matched with its closing bracket, so the <extensions> setting of the account is not
  // mistaken for this mark on a peer.
  EXPECT_FALSE(Contains(ReadFileBytes(book), "<extension>"));

  std::string errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "first.bin"}, "",
                   nullptr, &errors),
            kExitOk)
      << errors;
  // The mark must be in the file by the time the first get has ended, since the next get is a new
  // process and knows just what the address book tells it.
  EXPECT_TRUE(Contains(ReadFileBytes(book), "<extension>1</extension>")) << ReadFileBytes(book);
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "second.bin"}, "",
                   nullptr, &errors),
            kExitOk)
      << errors;
  EXPECT_TRUE(ReadFileBytes(aliceFolder.Text() + "/Down/first.bin") == first);
  EXPECT_TRUE(ReadFileBytes(aliceFolder.Text() + "/Down/second.bin") == second);
  // Sized from the end mark's checked numbers, not from a list.
  EXPECT_TRUE(Contains(errors, "second.bin: 1572867 of 1572867 bytes\n")) << errors;
  // Still told apart from a file the owner cannot open, by the list asked afterwards.
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"get", "--peer", "bob@quill.test", "missing.txt"}, "",
                   nullptr, &errors),
            kExitFailure);
  EXPECT_TRUE(Contains(errors, "does not offer missing.txt")) << errors;

  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(std::chrono::seconds(40)), kExitOk);
  const std::string rows = listener.Output();
  // Counts how often Bob was asked for his file list. The first get asks because it does not know
  // the peer yet, the second does not, and the get of the missing file asks afterwards, which
  // makes two.
  std::size_t lists = 0;
  const std::string listRow = "alice@quill.test\tファイル要求リクエストがありました。\n";
  for (std::size_t at = rows.find(listRow); at != std::string::npos;
       at = rows.find(listRow, at + 1)) {
    ++lists;
  }
  EXPECT_EQ(lists, 2u) << "the first get's and the missing file's: " << rows;
  EXPECT_TRUE(Contains(rows, "alice@quill.test\tsecond.binのダウンロード要求がありました。\n"))
      << rows;
}

// Bob's copy starts without Alice in its address book and adds her while it listens.
TEST_F(CliOverMailServersTest, APeerAddedWhileListenRunsIsServedAtOnce) {
  TempFolder lateBob;
  // Sets up Bob's account a second time, in a folder without peers. No listen runs in bobFolder
  // during this test, so the late copy alone takes the mails.
  SetUpAccount(lateBob, accounts[1]);
  WriteFileBytes(lateBob.Text() + "/Up/late.txt", "late");
  CliProcess listener(lateBob.Path(), {"listen"});
  // A chat line is shown from anyone: once it is, the listener has read its address book.
  ASSERT_EQ(RunCli(aliceFolder.Path(), {"chat", "--peer", accounts[1].address, "first"}), kExitOk);
  ASSERT_TRUE(
      WaitFor([&] { return Contains(listener.Output(), "\tfirst\n"); }, std::chrono::seconds(30)))
      << listener.Output();
  // Another process writes the address book while listen runs, so the listener has to look at it
  // again to know Alice when her request comes.
  ASSERT_EQ(RunCli(lateBob.Path(), {"add-peer", accounts[0].name, accounts[0].address}), kExitOk);

  std::string output;
  std::string errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"files", "--peer", accounts[1].address, "--timeout", "30"},
                   "", &output, &errors),
            kExitOk)
      << errors;
  // The whole output is compared, as late.txt is the one file in this copy's Up.
  EXPECT_EQ(output, "late.txt\t4\n");
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(std::chrono::seconds(40)), kExitOk);
  EXPECT_TRUE(
      Contains(listener.Output(), accounts[0].address + "\tファイル要求リクエストがありました。\n"))
      << listener.Output();
}

// add-peer offered both keys in SetUp; the listeners answer and store them.
TEST_F(CliOverMailServersTest, KeysAreTakenByListenConfirmedWithTheSafetyNumberAndKeptSecret) {
  // Both sides have to listen, since each must take the other's offer out of its own mailbox
  // before the state can become "received".
  CliProcess bobListens(bobFolder.Path(), {"listen"});
  CliProcess aliceListens(aliceFolder.Path(), {"listen"});
  // Gives what keys prints for the peer: the safety number on the first line, the state on the
  // second. The check runs at each poll, so the command must end with kExitOk even before the
  // peer's key has come.
  auto keyState = [](const TempFolder& folder, const std::string& peer) {
    std::string output;
    EXPECT_EQ(RunCli(folder.Path(), {"keys", "--peer", peer}, "", &output), kExitOk);
    return output;
  };
  std::string atAlice;
  std::string atBob;
  ASSERT_TRUE(WaitFor(
      [&] {
        atAlice = keyState(aliceFolder, "bob@quill.test");
        atBob = keyState(bobFolder, "alice@quill.test");
        return Contains(atAlice, "\nreceived\n") && Contains(atBob, "\nreceived\n");
      },
      std::chrono::seconds(30)))
      << atAlice << atBob;
  const std::string number = atAlice.substr(0, atAlice.find('\n'));
  // The number is the same on both sides, so two people can compare it by reading it out.
  EXPECT_EQ(atBob.substr(0, atBob.find('\n')), number);
  EXPECT_EQ(number.size(), 71u) << number;

  std::string errors;
  // A wrong number must be refused; the right one is then confirmed on each side separately.
  EXPECT_EQ(RunCli(aliceFolder.Path(),
                   {"confirm-key", "--peer", "bob@quill.test", "00000 00000 00000 00000"}, "",
                   nullptr, &errors),
            kExitFailure);
  EXPECT_TRUE(Contains(errors, "that is not the safety number")) << errors;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"confirm-key", "--peer", "bob@quill.test", number}),
            kExitOk);
  EXPECT_EQ(RunCli(bobFolder.Path(), {"confirm-key", "--peer", "alice@quill.test", number}),
            kExitOk);
  EXPECT_EQ(keyState(aliceFolder, "bob@quill.test"), number + "\nconfirmed\n");

  // The running listeners see the confirmation in the address book: the chat goes sealed.
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"chat", "--peer", "bob@quill.test", "sealed", "hello"}),
            kExitOk);
  // The words of the command line are joined by a space, so "sealed" and "hello" arrive as one
  // line.
  EXPECT_TRUE(
      WaitFor([&] { return Contains(bobListens.Output(), "alice@quill.test\tsealed hello\n"); },
              std::chrono::seconds(30)))
      << bobListens.Output();
  // Both are signalled before either is waited for, so they shut down side by side. Their output
  // is searched for secrets afterwards, when it is complete.
  bobListens.Signal(SIGTERM);
  aliceListens.Signal(SIGTERM);
  EXPECT_EQ(bobListens.Wait(std::chrono::seconds(40)), kExitOk);
  EXPECT_EQ(aliceListens.Wait(std::chrono::seconds(40)), kExitOk);

  for (const auto& [folder, address] :
       {std::pair{&aliceFolder, "alice@quill.test"}, std::pair{&bobFolder, "bob@quill.test"}}) {
    const std::filesystem::path keyFile =
        folder->Path() / ".config/Quillcourier" / (std::string("identity-") + address + ".key");
    struct stat status;
    ASSERT_EQ(stat(keyFile.c_str(), &status), 0);
    // Just the owner may read or write the key file: no bit for group or others is set.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string secret = ReadFileBytes(keyFile.string());
    ASSERT_EQ(secret.size(), 32u);
    // 32 bytes make 44 Base64 characters, the last of them padding. The first 40 stand for the
    // first 30 bytes in whole groups of three, so they read the same even if more data followed
    // the key.
    std::string secretText = Base64Text(secret);
    secretText.resize(40);  // without the padding
    for (const std::string& text :
         {ReadFileBytes((folder->Path() / "address.xml").string()), bobListens.Output(),
          bobListens.Errors(), aliceListens.Output(), aliceListens.Errors()}) {
      // The key must appear neither as raw bytes nor as Base64 in the settings or in what either
      // listener printed.
      EXPECT_FALSE(Contains(text, secret));
      EXPECT_FALSE(Contains(text, secretText));
    }
  }
}

// Someone with the mailbox keeps a sealed line and puts it back once Alice's
// listen has taken it and started again: it is not shown a second time.
TEST_F(CliOverMailServersTest, ASealedLinePutBackAfterListenStartedAgainIsNotShownAgain) {
  const std::string alice = accounts[0].address;
  const std::string bob = accounts[1].address;
  {
    CliProcess bobListens(bobFolder.Path(), {"listen"});
    CliProcess aliceListens(aliceFolder.Path(), {"listen"});
    // add-peer in SetUp offered both keys; each side confirms once it holds the other's.
    auto confirms = [](const TempFolder& folder, const std::string& peer) {
      std::string output;
      // A failure here means "not yet" and is tried again by WaitFor, so neither this step nor
      // confirm-key uses an EXPECT.
      if (RunCli(folder.Path(), {"keys", "--peer", peer}, "", &output) != kExitOk) return false;
      const std::string number = output.substr(0, output.find('\n'));
      return RunCli(folder.Path(), {"confirm-key", "--peer", peer, number}) == kExitOk;
    };
    ASSERT_TRUE(WaitFor([&] { return confirms(aliceFolder, bob); }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitFor([&] { return confirms(bobFolder, alice); }, std::chrono::seconds(30)));
    // Both listeners have to be gone before the chat below. A running listen of Alice would take
    // the sealed mail out of the mailbox before the test could copy it.
    bobListens.Signal(SIGTERM);
    aliceListens.Signal(SIGTERM);
    EXPECT_EQ(bobListens.Wait(std::chrono::seconds(40)), kExitOk);
    EXPECT_EQ(aliceListens.Wait(std::chrono::seconds(40)), kExitOk);
  }

  ASSERT_EQ(RunCli(bobFolder.Path(), {"chat", "--peer", alice, "put", "back"}), kExitOk);
  const std::filesystem::path mailbox = MailboxFolder(accounts[0].user);
  std::string captured;
  struct stat owner {};
  ASSERT_TRUE(WaitFor(
      [&] {
        // With an error code a folder that cannot be opened gives an empty loop instead of an
        // exception, and the next poll tries again.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(mailbox / "new", error)) {
          const std::string text = ReadFileBytes(entry.path().string());
          // Other mails may lie in the mailbox as well; the header picks out the sealed one.
          if (!Contains(text, "X-Quillcourier-Sealed: 1")) continue;
          captured = text;
          // Owner and mode are noted along with the text, because the copy put back later must be
          // as accessible to the mail server as the original.
          return stat(entry.path().c_str(), &owner) == 0;
        }
        return false;
      },
      std::chrono::seconds(30)));
  const std::string line = bob + "\tput back\n";
  {
    // This listen takes the original, shows it and ends, so what it learned of the line has to be
    // on the disk for the next one.
    CliProcess aliceListens(aliceFolder.Path(), {"listen"});
    EXPECT_TRUE(
        WaitFor([&] { return Contains(aliceListens.Output(), line); }, std::chrono::seconds(30)))
        << aliceListens.Output();
    aliceListens.Signal(SIGTERM);
    EXPECT_EQ(aliceListens.Wait(std::chrono::seconds(40)), kExitOk);
  }

  // The copy gets a file name of its own, so it lies in the mailbox like a newly delivered mail.
  const std::filesystem::path back = mailbox / "new" / "1.put-back.quill.test";
  WriteFileBytes(back.string(), captured);
  // The test process creates the file and so owns it at first. Handing it to another user takes
  // the matching privilege, without which the test stops here.
  ASSERT_EQ(chown(back.c_str(), owner.st_uid, owner.st_gid), 0);
  ASSERT_EQ(chmod(back.c_str(), owner.st_mode & 0777), 0);
  CliProcess aliceListens(aliceFolder.Path(), {"listen"});
  // The repeated line is not passed over in silence: Bob's address appears with a notice,
  // converted from Shift_JIS for the comparison.
  const std::string dropped = bob + "\t" + SjisToUtf8(kSealRepeatedText) + "\n";
  EXPECT_TRUE(
      WaitFor([&] { return Contains(aliceListens.Output(), dropped); }, std::chrono::seconds(30)))
      << aliceListens.Output();
  // A fresh line shows that the listener still takes mail after dropping the repeated one, and it
  // gives the old text more time to appear before the final check.
  ASSERT_EQ(RunCli(bobFolder.Path(), {"chat", "--peer", alice, "a", "new", "line"}), kExitOk);
  EXPECT_TRUE(WaitFor([&] { return Contains(aliceListens.Output(), bob + "\ta new line\n"); },
                      std::chrono::seconds(30)))
      << aliceListens.Output();
  aliceListens.Signal(SIGTERM);
  EXPECT_EQ(aliceListens.Wait(std::chrono::seconds(40)), kExitOk);
  // This is the output of the last listener alone, so the row the listener before it rightly
  // showed does not count.
  EXPECT_FALSE(Contains(aliceListens.Output(), line)) << aliceListens.Output();
}

// listen killed at once after it showed a line: the line is in the history,
// with the sender's line kept on its side as sent.
TEST_F(CliOverMailServersTest, ALineShownByListenKilledAtOnceIsInTheHistory) {
  const std::string alice = accounts[0].address;
  const std::string bob = accounts[1].address;
  CliProcess bobListens(bobFolder.Path(), {"listen"});
  ASSERT_EQ(RunCli(aliceFolder.Path(), {"chat", "--peer", bob, "残る行です"}), kExitOk);
  const std::string shown = alice + "\t残る行です\n";
  EXPECT_TRUE(
      WaitFor([&] { return Contains(bobListens.Output(), shown); }, std::chrono::seconds(30)))
      << bobListens.Output();
  // SIGKILL leaves the process no chance to write anything more, so a history row found below was
  // stored before the kill.
  bobListens.Signal(SIGKILL);
  // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(bobListens.Wait(std::chrono::seconds(10)), 128 + SIGKILL);

  std::string output;
  std::string errors;
  ASSERT_EQ(RunCli(bobFolder.Path(), {"history", "--peer", alice}, "", &output, &errors), kExitOk)
      << errors;
  // A history row has a field in front of the sender, hence the leading tab before the same text
  // that listen showed.
  EXPECT_TRUE(Contains(output, "\t" + shown)) << output;
  ASSERT_EQ(RunCli(aliceFolder.Path(), {"history", "--peer", bob, "--search", "残る行"}, "",
                   &output, &errors),
            kExitOk)
      << errors;
  // The row ends right after the text. A line that was not sent would carry a further field with
  // the word resend and an id.
  EXPECT_TRUE(Contains(output, "\t" + alice + "\t残る行です\n")) << output;
}

// Sends a line while the SMTP port is wrong, takes its id from the history, repairs the settings
// and sends it again by that id. It then checks that the line arrives and cannot be sent twice.
TEST_F(CliOverMailServersTest, ALineThatWasNotSentGoesWithResendOnceTheServerIsThere) {
  const std::string alice = accounts[0].address;
  const std::string bob = accounts[1].address;
  std::string errors;
  // Nothing listens on port 1 of the loopback.
  ASSERT_EQ(RunCli(aliceFolder.Path(),
                   {"setup", "--smtp", kMailServerHost, "--pop", kMailServerHost, "--email", alice,
                    "--user", accounts[0].user, "--smtp-port", "1"},
                   accounts[0].password + "\n", nullptr, &errors),
            kExitOk)
      << errors;
  ASSERT_EQ(RunCli(aliceFolder.Path(), {"chat", "--peer", bob, "二度目に届く行"}), kExitNotSent);
  std::string output;
  ASSERT_EQ(RunCli(aliceFolder.Path(), {"history", "--peer", bob}, "", &output, &errors), kExitOk)
      << errors;
  // The id stands in the last field of the row, after a tab and "resend ", which make 8
  // characters. With the tab at 40 and the newline at 52, the id is the 52 - 40 - 8 = 4 characters
  // from 48 on.
  const std::size_t field = output.rfind("\tresend ");
  ASSERT_NE(field, std::string::npos) << output;
  const std::string id = output.substr(field + 8, output.find('\n', field) - field - 8);

  // Setting the account up again restores the working ports in the same folder, and the history
  // with the waiting line has to survive that.
  SetUpAccount(aliceFolder, accounts[0]);
  CliProcess bobListens(bobFolder.Path(), {"listen"});
  ASSERT_EQ(RunCli(aliceFolder.Path(), {"resend", "--peer", bob, id}, "", &output, &errors),
            kExitOk)
      << errors;
  // The resent line is printed like any delivered one, without the mark for a failed sending.
  EXPECT_EQ(output, alice + "\t二度目に届く行\n");
  EXPECT_TRUE(WaitFor([&] { return Contains(bobListens.Output(), alice + "\t二度目に届く行\n"); },
                      std::chrono::seconds(30)))
      << bobListens.Output();
  ASSERT_EQ(RunCli(aliceFolder.Path(), {"history", "--peer", bob}, "", &output, &errors), kExitOk)
      << errors;
  // After the resend the row in the history ends with the text, so it offers no further resend.
  EXPECT_TRUE(Contains(output, "\t" + alice + "\t二度目に届く行\n")) << output;
  EXPECT_EQ(RunCli(aliceFolder.Path(), {"resend", "--peer", bob, id}), kExitFailure)
      << "a line the server took goes once";
}
