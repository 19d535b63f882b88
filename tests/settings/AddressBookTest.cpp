/*
 * Runs the settings file, with the address book and peers' keys kept in it, through concurrent
 * changes, rewrites from outside, file modes and key rules. Most tests first call
 * EnsureSettingsFile and AddAddress, because a key is accepted only for an address that is already
 * an entry. Changes are then made through functions taking the settings path or a KeyStore, and
 * the outcome is read back through the loading functions or AddressBook::At. The fixture's one
 * file is the state that everything in a test shares, so the steps depend on their order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "AddressBook.h"
#include "FileBytes.h"
#include "MemoryKeyStore.h"
#include "SafetyNumber.h"
#include "SettingsFile.h"
#include "SettingsFixture.h"

namespace {

// Rounds made by each of the two processes. It has to stay even: with 40 the parent's last index
// is 39, so its last SetPlainAllowed passes false and Bob ends up guarded, as the final check
// expects.
constexpr int kChanges = 40;

PublicKey KeyOfByte(unsigned char byte) {
  PublicKey key;
  key.fill(byte);
  return key;
}

// Keeps the permission bits together with setuid, setgid and sticky, so a comparison with 0600 is
// exact. A file that can't be examined gives 0, which matches none of the modes expected here.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Being a set, it is indifferent to the order in which two processes got their entries in.
std::set<std::string> AddressesInBook() {
  std::set<std::string> addresses;
  for (const AddressEntry& entry : LoadAddressBook()) addresses.insert(entry.email);
  return addresses;
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it stands outside the unnamed namespace.
// It makes a failed comparison of Peers() readable, and newKey is dereferenced only when there is
// one.
void PrintTo(const PeerKey& entry, std::ostream* out) {
  *out << "{" << entry.email << ", state " << static_cast<int>(entry.state) << ", key "
       << PublicKeyText(entry.key) << ", new key "
       << (entry.newKey ? PublicKeyText(*entry.newKey) : "none") << ", plain " << entry.allowPlain
       << "}";
}

using AddressBookTest = SettingsTest;

// Each process loads, changes and saves the whole file: without a lock between
// them, one saves over what the other has just written.
TEST_F(AddressBookTest, TwoProcessesChangingTheFileLoseNoUpdate) {
  // Bob's key is confirmed before the fork because the last check asks for Guarded(), which an
  // entry without a confirmed key doesn't give even when plain exchanges are forbidden.
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  const PublicKey own = KeyOfByte(1);
  ReceivePeerKey(GetSettingsPath(), "bob@example.com", KeyOfByte(2), false);
  ASSERT_EQ(ConfirmPeerKey(GetSettingsPath(), "bob@example.com", own, "me@example.com",
                           SafetyNumber(own, "me@example.com", KeyOfByte(2), "bob@example.com")),
            KeyConfirmation::Confirmed);
  // fork() copies the stdio buffers too; text still pending in them could otherwise be written
  // once by each process.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kChanges; ++i) {
      AddAddress("Child", "child" + std::to_string(i) + "@example.com");
    }
    // Leaves without running exit handlers or the remaining tests, which belong to the parent. The
    // exit status is all the parent learns from the child directly.
    _exit(0);
  }
  MailSettings settings;
  settings.smtp = "smtp.example.com";
  // Three kinds of change share one file: a new entry, a flag in an existing entry, and the mail
  // settings. The settings object is never reloaded, so saving it must leave the entries added
  // meanwhile by either process in place.
  for (int i = 0; i < kChanges; ++i) {
    AddAddress("Parent", "parent" + std::to_string(i) + "@example.com");
    SetPlainAllowed(GetSettingsPath(), "bob@example.com", i % 2 == 0);
    settings.pollSeconds = static_cast<std::uint32_t>(i + 1);
    SaveSettings(settings);
  }
  // The child has to be finished before the file is read, or an address it had yet to write would
  // look like a lost one. WIFEXITED rules out an end by signal, for which WEXITSTATUS means
  // nothing.
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::set<std::string> addresses = AddressesInBook();
  for (int i = 0; i < kChanges; ++i) {
    EXPECT_EQ(addresses.count("child" + std::to_string(i) + "@example.com"), 1u) << i;
    EXPECT_EQ(addresses.count("parent" + std::to_string(i) + "@example.com"), 1u) << i;
  }
  // 40 from the child, 40 from the parent and Bob: 81.
  EXPECT_EQ(addresses.size(), 2u * kChanges + 1);
  EXPECT_EQ(LoadSettings().pollSeconds, static_cast<std::uint32_t>(kChanges));
  EXPECT_TRUE(LoadPeerKeys(GetSettingsPath()).at(0).Guarded())
      << "the last change forbade plain exchanges";
}

// Another process may rewrite the file in place within one tick of the clock
// and without changing its size: every read sees what is on disk now.
TEST_F(AddressBookTest, AReadSeesTheFileAsItIsNow) {
  // The values put in later have equal lengths, "aaaa" and "bbbb", "bob" and "eve", so both
  // versions of the file have the same size and size can't reveal the change.
  const std::string file =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><address><my><smtp>%s</smtp></my>"
      "<person><name>%s</name><email>%s@example.com</email></person></address>";
  auto book = [&](const char* smtp, const char* name) {
    char text[512];
    std::snprintf(text, sizeof text, file.c_str(), smtp, name, name);
    return std::string(text);
  };
  WriteBytes(SettingsFilePath(), book("aaaa", "bob"));
  // These reads come before the rewrite so that anything remembered from them would show up as a
  // stale answer afterwards.
  ASSERT_EQ(LoadSettings().smtp, "aaaa");
  ASSERT_EQ(LoadAddressBook().at(0).email, "bob@example.com");
  ASSERT_TRUE(AddressBook::At(GetSettingsPath()).Find("bob@example.com"));

  WriteBytes(SettingsFilePath(), book("bbbb", "eve"));
  EXPECT_EQ(LoadSettings().smtp, "bbbb");
  EXPECT_EQ(LoadAddressBook().at(0).email, "eve@example.com");
  EXPECT_FALSE(AddressBook::At(GetSettingsPath()).Find("bob@example.com"));
  EXPECT_TRUE(AddressBook::At(GetSettingsPath()).Find("eve@example.com"));

  // A missing file reads as an empty book and default settings, not as the last contents seen.
  std::filesystem::remove(SettingsFilePath());
  EXPECT_TRUE(LoadAddressBook().empty());
  EXPECT_EQ(LoadSettings(), MailSettings());
}

// It holds the protected passwords and the peers' keys.
TEST_F(AddressBookTest, TheFileIsWrittenForItsOwnerOnly) {
  // Under 022 a file created with the usual 0666 would end up as 0644, so 0600 must come from the
  // code that writes it. The mask belongs to the whole process and is put back at the end.
  const mode_t umaskBefore = umask(022);
  EnsureSettingsFile();
  EXPECT_EQ(ModeOf(SettingsFilePath()), 0600);

  struct Case {
    const char* change;
    std::function<void()> run;
  };
  // The order counts: AddAddress makes the entry that the two key functions after it need in order
  // to change anything.
  const Case cases[] = {
      {"SaveSettings", [] { SaveSettings(MailSettings{}); }},
      {"AddAddress", [] { AddAddress("Bob", "bob@example.com"); }},
      {"SetPlainAllowed", [] { SetPlainAllowed(GetSettingsPath(), "bob@example.com", true); }},
      {"ReceivePeerKey",
       [] { ReceivePeerKey(GetSettingsPath(), "bob@example.com", KeyOfByte(4), false); }},
  };
  // The mode is widened before each change, so 0600 afterwards is the work of that change and not
  // left over from the file's creation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_EQ(chmod(SettingsFilePath().c_str(), 0644), 0);
    LoadAddressBook();
    EXPECT_EQ(ModeOf(SettingsFilePath()), 0644) << "a read changes nothing";
    c.run();
    EXPECT_EQ(ModeOf(SettingsFilePath()), 0600);
  }
  umask(umaskBefore);
}

// The rules of the keys act on either store alike; the file keeps exactly what
// they changed.
TEST_F(AddressBookTest, KeysChangeTheFileAsTheyChangeAStoreInMemory) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  AddressBook& file = AddressBook::At(GetSettingsPath());
  MemoryKeyStore memory;
  memory.Add("Bob", "bob@example.com");
  const PublicKey own = KeyOfByte(1);
  const PublicKey first = KeyOfByte(2);
  const PublicKey second = KeyOfByte(3);

  // The functions return two different enums and a bool; converting each to int lets one table
  // hold them, with 1 for true.
  struct Step {
    const char* what;
    std::function<int(KeyStore&)> run;
    int result;
  };
  const Step steps[] = {
      {"first key",
       [&](KeyStore& s) { return int(ReceivePeerKey(s, "bob@example.com", first, false)); },
       int(KeyReceipt::Stored)},
      {"confirmed",
       [&](KeyStore& s) {
         return int(ConfirmPeerKey(s, "BOB@example.com", own, "me@example.com",
                                   SafetyNumber(own, "me@example.com", first, "bob@example.com")));
       },
       int(KeyConfirmation::Confirmed)},
      {"a new key waits",
       [&](KeyStore& s) { return int(ReceivePeerKey(s, "bob@example.com", second, false)); },
       int(KeyReceipt::Claimed)},
      {"plain allowed",
       [](KeyStore& s) { return int(SetPlainAllowed(s, "bob@example.com", true)); }, 1},
      {"the old key sealed by the peer forgets the new one",
       [&](KeyStore& s) { return int(ReceivePeerKey(s, "bob@example.com", first, true)); },
       int(KeyReceipt::Unchanged)},
      {"no such peer",
       [&](KeyStore& s) { return int(ReceivePeerKey(s, "eve@example.com", first, false)); },
       int(KeyReceipt::NotAPeer)},
  };
  // Each step starts from what the earlier ones left in both stores. Comparing the full lists
  // after every step ties a difference to the step that caused it.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.run(memory), step.result);
    EXPECT_EQ(step.run(file), step.result);
    EXPECT_EQ(file.Peers(), memory.Peers());
  }
  EXPECT_FALSE(file.Find("bob@example.com")->newKey);
  // Plain exchanges were allowed after the confirmation, and receiving the old key again didn't
  // take that back.
  EXPECT_FALSE(file.Find("bob@example.com")->Guarded());
}

// The file keeps what was allowed before a key came; it must not count once
// the key is confirmed.
TEST_F(AddressBookTest, ConfirmingAKeyForbidsPlainExchangesAllowedBefore) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  const PublicKey own = KeyOfByte(1);
  // Permission can be given to an entry that has no key yet. Confirmation must come after it here,
  // as the test is about clearing an earlier permission.
  ASSERT_TRUE(SetPlainAllowed(GetSettingsPath(), "bob@example.com", true));
  ReceivePeerKey(GetSettingsPath(), "bob@example.com", KeyOfByte(2), false);
  ASSERT_EQ(ConfirmPeerKey(GetSettingsPath(), "bob@example.com", own, "me@example.com",
                           SafetyNumber(own, "me@example.com", KeyOfByte(2), "bob@example.com")),
            KeyConfirmation::Confirmed);
  EXPECT_TRUE(LoadPeerKeys(GetSettingsPath()).at(0).Guarded());
}
