/*
 * Checks how the mail settings, the address book and the password key are written to disk and read
 * back. A test usually lays down address.xml byte for byte or lets EnsureSettingsFile create it,
 * then calls SaveSettings, AddAddress or the loaders and compares the reloaded values and often
 * the raw bytes. Saving and adding work only on a file that already exists, so a test that wants
 * something stored must provide one first. Disk failures are staged in a forked child under a
 * resource limit, and boxes_ holds the message boxes that were raised.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "FileBytes.h"
#include "MessageBoxService.h"
#include "SettingsFile.h"
#include "SettingsFixture.h"
#include "nodeleaf/Dom.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MailSettings and outside the unnamed one below. The password is left out so that a failed
// comparison does not put it in the log. Ports and security are not printed either, so two
// settings that differ only there look alike in the failure text.
void PrintTo(const MailSettings& s, std::ostream* out) {
  *out << "{" << s.smtp << ", " << s.pop << ", " << s.email << ", " << s.user << ", (password)}";
}

namespace {

// The user name and the password hold Shift_JIS bytes, and the password also has characters that
// XML must escape. It is 8 bytes long, and the stored length checked below depends on that.
const MailSettings kAccount = {"smtp.example.com", "pop.example.com", "me@example.com",
                               "\x93\xfa\x96\x7b", "p<&\x93\xfa\"xy"};

// The file as a first start writes it, spelt out line by line.
std::string DefaultFile() {
  const char* lines[] = {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
                         "<address>",
                         "\t<my>",
                         "\t\t<smtp></smtp>",
                         "\t\t<pop></pop>",
                         "\t\t<email></email>",
                         "\t\t<user></user>",
                         "\t\t<pass></pass>",
                         "\t</my>",
                         "</address>"};
  std::string text;
  // Every line ends in CR LF, the last one too. The first is 42 characters plus 2, and all ten
  // together come to 167 bytes.
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// Both arguments are inserted as they are, so they must already be escaped XML in Shift_JIS.
// Elements a caller leaves out are really absent, which lets a test tell a missing element from an
// empty one.
std::string FileWithMy(const std::string& my, const std::string& persons = "") {
  return "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<address><my>" + my + "</my>" +
         persons + "</address>";
}

std::string ReadSettingsFile() { return ReadBytes(fs::path(GetSettingsPath())); }

// Runs `body` in a child process under one resource limit; the wait status.
template <typename Body>
int RunLimited(int resource, rlim_t limit, Body body) {
  // Output still buffered here would be copied into the child and could appear twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // Set in the child only, so the test process keeps its own limits.
    rlimit rl{limit, limit};
    setrlimit(resource, &rl);
    // _exit skips the exit handlers and static destructors inherited from the parent. A failed
    // EXPECT in the child would not count in the parent, so the body reports through its return
    // value, 0 for success.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

using SettingsFileTest = SettingsTest;

TEST_F(SettingsFileTest, SettingsPathIsAddressXmlInTheStartFolder) {
  EXPECT_EQ(GetSettingsPath(), StartPath().string() + "/address.xml");
}

TEST_F(SettingsFileTest, FirstStartWritesTheDefaultFile) {
  EnsureSettingsFile();
  const std::string bytes = ReadSettingsFile();
  EXPECT_EQ(bytes.size(), 167u);
  EXPECT_EQ(bytes, DefaultFile());
  // Empty elements load as the defaults, so a fresh file equals a default-constructed
  // MailSettings.
  EXPECT_EQ(LoadSettings(), MailSettings());
  EXPECT_TRUE(LoadAddressBook().empty());
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(SettingsFileTest, AnExistingFileIsNeverOverwritten) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Existence alone decides: even zero bytes or broken XML count as a file and stay as they are.
  const Case cases[] = {
      {"empty", ""},
      {"malformed", "<address><my>"},
      {"full", FileWithMy("<smtp>a.b</smtp>", "<person><name>n</name></person>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(SettingsFilePath(), c.bytes);
    EnsureSettingsFile();
    EXPECT_EQ(ReadSettingsFile(), c.bytes);
  }
  fs::remove(SettingsFilePath());
  // A folder in the file's place also counts as existing and is neither replaced nor reported.
  fs::create_directory(SettingsFilePath());
  EnsureSettingsFile();
  EXPECT_TRUE(fs::is_directory(SettingsFilePath()));
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(SettingsFileTest, AFileThatCannotBeCreatedIsReported) {
  // Once with descriptors: UBSan's first check of a type needs a pipe, which
  // the child below could not open.
  EnsureSettingsFile();
  // The call above has created the file, and with one in place the child would have nothing to
  // create or report.
  fs::remove(SettingsFilePath());
  boxes_.Clear();
  // No descriptor can be opened at all, whoever runs the test.
  int status = RunLimited(RLIMIT_NOFILE, 0, [this] {
    EnsureSettingsFile();
    // After the fork the child has its own copy of boxes_, so its messages can only be examined
    // here.
    auto texts = boxes_.Texts();
    // rfind at position 0 tests for a prefix; the text after the colon is left open.
    return texts.size() == 1 && texts[0].rfind("Couldn't open file: ", 0) == 0 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(SettingsFilePath()));
}

TEST_F(SettingsFileTest, ACutOffDefaultFileIsRemovedAndReported) {
  // The default file needs 167 bytes, so a limit of 100 cuts it off inside the line of the email
  // element.
  int status = RunLimited(RLIMIT_FSIZE, 100, [this] {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails as on a full disk
    EnsureSettingsFile();
    auto texts = boxes_.Texts();
    return texts.size() == 1 && texts[0] == "Couldn't write file: " + GetSettingsPath() ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing partial may stay behind: a later start would take it for an existing file and never
  // complete it.
  EXPECT_FALSE(fs::exists(SettingsFilePath()));
}

TEST_F(SettingsFileTest, PlainPasswordBecomesProtectedOnSaveAndLoadsBack) {
  // A password without the protected mark is read as it stands, once the XML escapes are undone.
  WriteBytes(SettingsFilePath(),
             FileWithMy("<smtp>smtp.example.com</smtp><pop>pop.example.com</pop>"
                        "<email>me@example.com</email><user>\x93\xfa\x96\x7b</user>"
                        "<pass>p&lt;&amp;\x93\xfa\"xy</pass>"));
  ASSERT_EQ(LoadSettings(), kAccount);

  SaveSettings(kAccount);
  const std::string bytes = ReadSettingsFile();
  // Both spellings are looked for, because a password written in plain would normally appear in
  // its escaped form.
  EXPECT_THAT(bytes, Not(HasSubstr("p<&")));
  EXPECT_THAT(bytes, Not(HasSubstr("p&lt;&amp;")));
  Dom dom(GetSettingsPath().c_str());
  const std::string stored = dom.GetText("address/my/pass", 0);
  EXPECT_EQ(dom.GetAttribute("address/my/pass", "protected", 0), "1");
  // Base64 of a 24-byte nonce, a 16-byte tag and the 8 password bytes.
  EXPECT_THAT(stored, MatchesRegex("[A-Za-z0-9+/]{64}"));
  EXPECT_EQ(LoadSettings(), kAccount);

  // Every save draws a new nonce.
  SaveSettings(kAccount);
  // A fresh Dom is loaded because the one above dates from before the second save.
  EXPECT_NE(Dom(GetSettingsPath().c_str()).GetText("address/my/pass", 0), stored);
  EXPECT_EQ(LoadSettings(), kAccount);

  // The key is 32 bytes, open to its owner alone, in a folder only the owner can enter. The mask
  // 0777 drops the file type bits from st_mode.
  struct stat key;
  ASSERT_EQ(stat(KeyFilePath().c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(key.st_size, 32);
  struct stat folder;
  ASSERT_EQ(stat(KeyFilePath().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(SettingsFileTest, AStoredFormThatCannotBeOpenedGivesAnEmptyPassword) {
  // Edits the element through Dom, since SaveSettings would encrypt the text again. The ASSERTs
  // return from this lambda only, not from the test.
  auto setPass = [](const std::string& text) {
    Dom dom(GetSettingsPath().c_str());
    ASSERT_EQ(dom.SetText(text.c_str(), "address/my/pass", 0), 1);
    ASSERT_EQ(dom.Save(GetSettingsPath().c_str()), 1);
  };
  auto storedForm = [] { return Dom(GetSettingsPath().c_str()).GetText("address/my/pass", 0); };
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The other user's key has the right length, so only the decryption can reject it, while 31
  // bytes are one too few. QUJD is valid base64 but gives just 3 bytes, fewer than the 40 that
  // nonce and tag take. The stray character follows an intact value, so a decoder that skipped it
  // would still find the password.
  const Case cases[] = {
      {"key file gone", [] { fs::remove(KeyFilePath()); }},
      {"key of another user", [] { WriteBytes(KeyFilePath(), std::string(32, 'k')); }},
      {"key file cut short", [] { WriteBytes(KeyFilePath(), std::string(31, 'k')); }},
      {"tampered value",
       [&] {
         // Character 30 carries bits of the decoded bytes 22 and 23. Choosing between A and B
         // guarantees a change and keeps the text valid base64, so the refusal must come from the
         // decryption.
         std::string text = storedForm();
         text[30] = text[30] == 'A' ? 'B' : 'A';
         setPass(text);
       }},
      {"not base64", [&] { setPass("*** not base64 ***"); }},
      {"base64 with a stray character", [&] { setPass(storedForm() + "!"); }},
      {"too short for a box", [&] { setPass("QUJD"); }},
      {"empty", [&] { setPass(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case may have damaged the key or the value, so both files are made anew. SaveSettings
    // needs the settings file to exist, but creates a missing key itself.
    fs::remove(SettingsFilePath());
    fs::remove(KeyFilePath());
    EnsureSettingsFile();
    SaveSettings(kAccount);
    c.change();
    // Only the password is lost; the other fields must still load.
    MailSettings expected = kAccount;
    expected.pass.clear();
    EXPECT_EQ(LoadSettings(), expected);
  }
  // Loading never makes a key of its own.
  fs::remove(KeyFilePath());
  LoadSettings();
  EXPECT_FALSE(fs::exists(KeyFilePath()));
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(SettingsFileTest, PassWithoutTheProtectedMarkIsThePasswordItself) {
  // The mark counts only as the attribute protected with exactly the value 1. A leading space
  // spoils the value, and XML names are case-sensitive, so Protected is a different attribute.
  const char* passElements[] = {"<pass>plain</pass>", "<pass protected=\"0\">plain</pass>",
                                "<pass protected=\" 1\">plain</pass>",
                                "<pass Protected=\"1\">plain</pass>"};
  for (const char* pass : passElements) {
    SCOPED_TRACE(pass);
    WriteBytes(SettingsFilePath(), FileWithMy(std::string("<smtp>s.x</smtp>") + pass));
    MailSettings settings = LoadSettings();
    EXPECT_EQ(settings.smtp, "s.x");
    EXPECT_EQ(settings.pass, "plain");
  }
}

TEST_F(SettingsFileTest, SaveWithoutAPassElementStoresTheOtherFour) {
  // A missing pass element is not created, unlike the port and security elements in the next test,
  // so the password is not stored at all.
  WriteBytes(SettingsFilePath(), FileWithMy("<smtp/><pop/><email/><user/>"));
  SaveSettings(kAccount);
  MailSettings expected = kAccount;
  expected.pass.clear();
  EXPECT_EQ(LoadSettings(), expected);
  EXPECT_EQ(Dom(GetSettingsPath().c_str()).GetCount("address/my/pass"), 0);
}

TEST_F(SettingsFileTest, ConnectionDetailsRoundTripAndAFileWithoutThemMeansTodaysDialogue) {
  WriteBytes(SettingsFilePath(), FileWithMy("<smtp/><pop/><email/><user/><pass/>"));
  const MailSettings plain = LoadSettings();
  EXPECT_EQ(plain.smtpPort, 25);
  EXPECT_EQ(plain.popPort, 110);
  EXPECT_EQ(plain.smtpSecurity, MailSecurity::None);
  EXPECT_EQ(plain.popSecurity, MailSecurity::None);
  EXPECT_TRUE(plain.smtpUser.empty() && plain.smtpPass.empty() && plain.caFile.empty());
  EXPECT_EQ(plain.pollSeconds, 1u);

  MailSettings account = kAccount;
  account.smtpPort = 587;
  account.smtpSecurity = MailSecurity::StartTls;
  account.smtpUser = "submitter";
  account.smtpPass = "smtp<&secret";
  account.popPort = 995;
  account.popSecurity = MailSecurity::Tls;
  account.caFile = "/etc/ssl/own-ca.pem";
  account.pollSeconds = 3600;
  SaveSettings(account);
  EXPECT_EQ(LoadSettings(), account) << "the elements are created when missing";
  const std::string bytes = ReadSettingsFile();
  EXPECT_THAT(bytes, Not(HasSubstr("smtp<&secret")));
  EXPECT_THAT(bytes, Not(HasSubstr("smtp&lt;&amp;secret")));
  // The separate SMTP password gets the same mark as the main one.
  EXPECT_EQ(Dom(GetSettingsPath().c_str()).GetAttribute("address/my/smtppass", "protected", 0),
            "1");

  // A value the program cannot read never weakens the connection.
  WriteBytes(SettingsFilePath(),
             FileWithMy("<smtp/><pop/><email/><user/><pass/><smtpport>99999</smtpport>"
                        "<smtpsecurity>maybe</smtpsecurity><popsecurity>none</popsecurity>"));
  const MailSettings odd = LoadSettings();
  // 99999 does not fit a 16-bit port and falls back to 25. An unreadable security becomes Tls, not
  // the None that a missing element means.
  EXPECT_EQ(odd.smtpPort, 25);
  EXPECT_EQ(odd.smtpSecurity, MailSecurity::Tls);
  EXPECT_EQ(odd.popSecurity, MailSecurity::None);
}

// A poll period that cannot be read keeps today's second rather than polling
// without pause or hardly ever.
TEST_F(SettingsFileTest, APollPeriodOutsideOneToThreeThousandSixHundredSecondsMeansOne) {
  // Parsing is strict: 30 is accepted but not with a space before it, and 2.5 is not cut to 2.
  // Both ends of the range belong to it, so 3600 holds while 3601 falls back to 1.
  const struct {
    const char* text;
    std::uint32_t seconds;
  } cases[] = {{"", 1},  {"0", 1},   {"3601", 1}, {"-5", 1},     {"2.5", 1},
               {"1", 1}, {" 30", 1}, {"30", 30},  {"3600", 3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteBytes(SettingsFilePath(), FileWithMy(std::string("<smtp>s.x</smtp><pollseconds>") +
                                              c.text + "</pollseconds>"));
    EXPECT_EQ(LoadSettings().pollSeconds, c.seconds);
  }
}

TEST_F(SettingsFileTest, AddAddressAppendsEntriesAfterMy) {
  EnsureSettingsFile();
  AddAddress("Alice", "alice@example.com");
  std::vector<AddressEntry> book = LoadAddressBook();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].name, "Alice");
  EXPECT_EQ(book[0].email, "alice@example.com");
  {
    // These paths test position and name together: *[1][self::my] counts 1 only if the first child
    // of address is my. In the same way name has to be the first of person's two children.
    Dom dom(GetSettingsPath().c_str());
    EXPECT_EQ(dom.GetCount("address/*[1][self::my]"), 1);
    EXPECT_EQ(dom.GetCount("address/*[2][self::person]"), 1);
    EXPECT_EQ(dom.GetCount("address/person/*"), 2);
    EXPECT_EQ(dom.GetCount("address/person/*[1][self::name]"), 1);
  }

  // The same name and address again is no error; it becomes a second entry.
  AddAddress("Alice", "alice@example.com");
  // The second byte of 表 is 0x5c, the ASCII backslash, which code that ignores Shift_JIS would
  // take for a character of its own.
  AddAddress("\x90\x56\x8b\x4b <&>", "\x95\x5c@example.jp");  // 新規 and 表
  book = LoadAddressBook();
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(book[1].name, "Alice");
  EXPECT_EQ(book[1].email, "alice@example.com");
  EXPECT_EQ(book[2].name, "\x90\x56\x8b\x4b <&>");
  EXPECT_EQ(book[2].email, "\x95\x5c@example.jp");
  EXPECT_EQ(LoadSettings(), MailSettings());
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(SettingsFileTest, AMalformedOrMissingFileIsLeftUntouched) {
  // The first 113 bytes reach the end of the email line, so 120 cuts the file inside the opening
  // user tag.
  const std::string malformed = DefaultFile().substr(0, 120);
  WriteBytes(SettingsFilePath(), malformed);
  SaveSettings(kAccount);
  EXPECT_EQ(ReadSettingsFile(), malformed);
  AddAddress("Alice", "alice@example.com");
  EXPECT_EQ(ReadSettingsFile(), malformed);
  EXPECT_EQ(LoadSettings(), MailSettings());
  EXPECT_TRUE(LoadAddressBook().empty());

  fs::remove(SettingsFilePath());
  // Neither call creates the file; that is left to EnsureSettingsFile.
  SaveSettings(kAccount);
  AddAddress("Alice", "alice@example.com");
  EXPECT_FALSE(fs::exists(SettingsFilePath()));
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(SettingsFileTest, LibraryErrorsAreReportedWithoutValues) {
  // An element where a value belongs cannot be read as text.
  const std::string bytes =
      FileWithMy("<smtp><b/></smtp><pass>hunter2</pass>",
                 "<person><name><x/></name><email>hunter2@example.com</email></person>");
  WriteBytes(SettingsFilePath(), bytes);
  // One unreadable element discards the whole set: pass could be read here, yet the result equals
  // the defaults.
  EXPECT_EQ(LoadSettings(), MailSettings());
  EXPECT_TRUE(LoadAddressBook().empty());
  EXPECT_EQ(ReadSettingsFile(), bytes);

  const auto entries = boxes_.Entries();
  // One box from each of the two loaders.
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.type, kMessageBoxWarning);
    EXPECT_THAT(entry.text, HasSubstr("0x80020005"));
    EXPECT_THAT(entry.text, HasSubstr(GetSettingsPath()));
    // The word stands both in the password and in an email address, so a message quoting either
    // value would be caught.
    EXPECT_THAT(entry.text, Not(HasSubstr("hunter2")));
  }
}

TEST_F(SettingsFileTest, SaveKilledHalfWayLeavesTheOldFileIntact) {
  EnsureSettingsFile();
  SaveSettings(kAccount);
  const std::string before = ReadSettingsFile();

  // SIGXFSZ keeps its default action here, unlike in the test of the cut-off default file, so the
  // child dies in mid-write as in a crash. The 64 KiB server name pushes the new content over the
  // 4096 bytes.
  int status = RunLimited(RLIMIT_FSIZE, 4096, [] {
    MailSettings huge = kAccount;
    huge.smtp.assign(64 * 1024, 's');
    SaveSettings(huge);
    return 0;
  });
  // Death by this signal proves that the write was interrupted and did not merely fail or finish.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(ReadSettingsFile(), before);
  EXPECT_EQ(LoadSettings(), kAccount);
}

}  // namespace

// Today's files have no element: the extension is on; only "off" turns it off.
TEST_F(SettingsFileTest, TheTransferExtensionIsOnUnlessTheFileSaysOff) {
  // The comparison is exact, so OFF in capitals leaves the extension on, as an empty element does.
  const std::pair<const char*, bool> elements[] = {{"", true},
                                                   {"<extensions>off</extensions>", false},
                                                   {"<extensions>on</extensions>", true},
                                                   {"<extensions>OFF</extensions>", true},
                                                   {"<extensions/>", true}};
  for (const auto& [element, on] : elements) {
    SCOPED_TRACE(element);
    WriteBytes(SettingsFilePath(), FileWithMy(std::string("<smtp>s.x</smtp>") + element));
    EXPECT_EQ(LoadSettings().extensions, on);
  }
  fs::remove(SettingsFilePath());
  EnsureSettingsFile();
  MailSettings off = kAccount;
  off.extensions = false;
  SaveSettings(off);
  EXPECT_EQ(LoadSettings(), off);
  // The file now says off, so a save that merely skipped the default value would leave the
  // extension off.
  SaveSettings(kAccount);
  EXPECT_EQ(LoadSettings(), kAccount);
}

TEST_F(SettingsFileTest, ImapIsReadOnlyWhenTheFileSaysSoAndItsDetailsRoundTrip) {
  // Only the lower-case word imap selects IMAP. As with SMTP, an unreadable security gives Tls
  // while a missing one gives None.
  struct Case {
    const char* elements;
    MailReceive receive;
    std::uint16_t port;
    MailSecurity security;
  } cases[] = {
      {"", MailReceive::Pop3, 143, MailSecurity::None},
      {"<receive>pop3</receive>", MailReceive::Pop3, 143, MailSecurity::None},
      {"<receive>imap</receive><imapport>993</imapport><imapsecurity>tls</imapsecurity>",
       MailReceive::Imap, 993, MailSecurity::Tls},
      {"<receive>IMAP</receive>", MailReceive::Pop3, 143, MailSecurity::None},
      {"<receive>imap</receive><imapsecurity>maybe</imapsecurity>", MailReceive::Imap, 143,
       MailSecurity::Tls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    WriteBytes(SettingsFilePath(), FileWithMy(std::string("<smtp>s.x</smtp>") + c.elements));
    const MailSettings loaded = LoadSettings();
    EXPECT_EQ(loaded.receive, c.receive);
    EXPECT_EQ(loaded.imapPort, c.port);
    EXPECT_EQ(loaded.imapSecurity, c.security);
  }
  fs::remove(SettingsFilePath());
  EnsureSettingsFile();
  MailSettings imap = kAccount;
  imap.receive = MailReceive::Imap;
  imap.imapPort = 1143;
  imap.imapSecurity = MailSecurity::StartTls;
  SaveSettings(imap);
  EXPECT_EQ(LoadSettings(), imap);
  // The file now holds IMAP elements, which must be set back or the next load would still choose
  // IMAP.
  SaveSettings(kAccount);
  EXPECT_EQ(LoadSettings(), kAccount);
}

// A file from before IMAP gains an IMAP element only for a value its absence
// does not mean; a file that has one keeps it, whatever the value.
TEST_F(SettingsFileTest, SavingAddsAnImapElementOnlyWhereItSaysMoreThanItsAbsence) {
  // byImap differs from the defaults in receive alone. Its port 143 and security None are what
  // absence already means, so just one element is due.
  MailSettings byImap = kAccount;
  byImap.receive = MailReceive::Imap;
  MailSettings tlsPort = kAccount;
  tlsPort.imapPort = 993;
  tlsPort.imapSecurity = MailSecurity::Tls;
  const std::string allThree =
      "<receive>imap</receive><imapport>993</imapport><imapsecurity>tls</imapsecurity>";
  struct Case {
    const char* what;
    std::string elements;  // in the file before the save
    MailSettings saved;
    const char* present;  // r: receive, p: imapport, s: imapsecurity
  };
  const Case cases[] = {
      {"unchanged", "", kAccount, ""},
      {"reading by IMAP", "", byImap, "r"},
      {"another port and security", "", tlsPort, "ps"},
      {"back to POP3 from a file that had them", allThree, kAccount, "rps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(SettingsFilePath(), FileWithMy("<smtp/><pop/><email/><user/><pass/>" + c.elements));
    SaveSettings(c.saved);
    EXPECT_EQ(LoadSettings(), c.saved);
    const std::string bytes = ReadSettingsFile();
    const std::string present = c.present;
    // Both sides are booleans: a tag must be in the bytes exactly when its letter is in present.
    // So ps demands imapport and imapsecurity and forbids receive.
    EXPECT_EQ(bytes.find("<receive>") != std::string::npos, present.find('r') != present.npos);
    EXPECT_EQ(bytes.find("<imapport>") != std::string::npos, present.find('p') != present.npos);
    EXPECT_EQ(bytes.find("<imapsecurity>") != std::string::npos, present.find('s') != present.npos);
  }
}
