#include <sys/stat.h>

#include <set>

#include "FileBytes.h"
#include "IdentityKey.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SettingsFile.h"
#include "SettingsFixture.h"
#include "TestFolders.h"

namespace {

PublicKey KeyOfByte(unsigned char byte) {
  PublicKey key;
  key.fill(byte);
  return key;
}

std::string FileText(const std::filesystem::path& path) { return ReadBytes(path.string()); }

}  // namespace

class PeerKeysTest : public SettingsTest {
 protected:
  std::string Book() const { return GetSettingsPath(); }
};

TEST_F(PeerKeysTest, SafetyNumbersAreTheSameFromBothSidesAndTellKeysApart) {
  const PublicKey a = KeyOfByte(1);
  const PublicKey b = KeyOfByte(2);
  const std::string number = SafetyNumber(a, b);
  EXPECT_EQ(number, SafetyNumber(b, a));
  EXPECT_NE(number, SafetyNumber(a, KeyOfByte(3)));
  EXPECT_NE(KeyFingerprint(a), KeyFingerprint(b));
  ASSERT_EQ(number.size(), 8u * 5 + 7);
  for (std::size_t i = 0; i < number.size(); ++i) {
    EXPECT_TRUE(i % 6 == 5 ? number[i] == ' ' : std::isdigit(number[i])) << number;
  }
  std::string joined = number;
  std::erase(joined, ' ');
  std::string hyphens = number;
  std::replace(hyphens.begin(), hyphens.end(), ' ', '-');
  struct Case {
    std::string typed;
    bool same;
  };
  const Case cases[] = {{number, true},        {joined, true}, {hyphens, true},
                        {joined + "0", false}, {"", false},    {number.substr(0, 20), false},
                        {"x" + joined, false}};
  for (const Case& c : cases) EXPECT_EQ(IsSameNumber(c.typed, number), c.same) << c.typed;
}

TEST_F(PeerKeysTest, TodaysAddressBookLoadsUnchangedAndKeysAreOptionalElements) {
  EnsureSettingsFile();
  AddAddress("Alice", "alice@example.com");
  AddAddress("Bob", "bob@example.com");
  const std::string before = FileText(SettingsFilePath());
  std::vector<PeerKey> entries = LoadPeerKeys(Book());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].email, "bob@example.com");
  EXPECT_EQ(entries[1].state, PeerKey::State::None);
  EXPECT_FALSE(entries[1].Guarded());
  EXPECT_EQ(FileText(SettingsFilePath()), before) << "reading changes nothing";

  // The second entry's key goes into the second person, whatever letter case is used.
  EXPECT_EQ(ReceivePeerKey(Book(), "BOB@example.com", KeyOfByte(7)), KeyReceipt::Stored);
  EXPECT_EQ(ReceivePeerKey(Book(), "carol@example.com", KeyOfByte(8)), KeyReceipt::NotAPeer);
  entries = LoadPeerKeys(Book());
  EXPECT_EQ(entries[0].state, PeerKey::State::None);
  EXPECT_EQ(entries[1].state, PeerKey::State::Unconfirmed);
  EXPECT_TRUE(entries[1].key == KeyOfByte(7));
  std::vector<AddressEntry> book = LoadAddressBook();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[1].name, "Bob");
  EXPECT_EQ(book[1].email, "bob@example.com");
  const std::string stored = FileText(SettingsFilePath());
  EXPECT_NE(stored.find("<key state=\"unconfirmed\">" + PublicKeyText(KeyOfByte(7)) + "</key>"),
            std::string::npos)
      << stored;
}

TEST_F(PeerKeysTest, KeysAreReceivedConfirmedAndChangedOnlyWithTheRightNumber) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  const PublicKey own = KeyOfByte(1);
  const PublicKey first = KeyOfByte(2);
  const PublicKey second = KeyOfByte(3);
  const std::string bob = "bob@example.com";
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, "12345"), KeyConfirmation::NoKey);
  EXPECT_EQ(ReceivePeerKey(Book(), bob, first), KeyReceipt::Stored);
  EXPECT_EQ(ReceivePeerKey(Book(), bob, first), KeyReceipt::Unchanged);
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, SafetyNumber(own, second)),
            KeyConfirmation::WrongNumber);
  EXPECT_EQ(LoadPeerKeys(Book())[0].state, PeerKey::State::Unconfirmed);
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, SafetyNumber(own, first)), KeyConfirmation::Confirmed);
  EXPECT_TRUE(LoadPeerKeys(Book())[0].Guarded());

  // A different key waits beside the confirmed one.
  EXPECT_EQ(ReceivePeerKey(Book(), bob, second), KeyReceipt::Changed);
  EXPECT_EQ(ReceivePeerKey(Book(), bob, second), KeyReceipt::Unchanged);
  PeerKey entry = LoadPeerKeys(Book())[0];
  EXPECT_TRUE(entry.key == first);
  ASSERT_TRUE(entry.newKey);
  EXPECT_TRUE(*entry.newKey == second);
  EXPECT_TRUE(entry.Guarded());
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, SafetyNumber(own, first)),
            KeyConfirmation::WrongNumber);
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, SafetyNumber(second, own)),
            KeyConfirmation::Confirmed);
  entry = LoadPeerKeys(Book())[0];
  EXPECT_TRUE(entry.key == second);
  EXPECT_FALSE(entry.newKey);

  // The old key offered again forgets a waiting new one.
  EXPECT_EQ(ReceivePeerKey(Book(), bob, first), KeyReceipt::Changed);
  EXPECT_EQ(ReceivePeerKey(Book(), bob, second), KeyReceipt::Unchanged);
  EXPECT_FALSE(LoadPeerKeys(Book())[0].newKey);

  EXPECT_TRUE(SetPlainAllowed(Book(), bob, true));
  EXPECT_FALSE(LoadPeerKeys(Book())[0].Guarded());
  EXPECT_FALSE(SetPlainAllowed(Book(), "carol@example.com", true));
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(PeerKeysTest, TheOwnKeyIsMadeOnceKeptWithMode0600AndNeverInTheAddressBook) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  IdentityKey made;
  ASSERT_TRUE(ReadOrCreateIdentityKey(IdentityKeyPath(), made));
  EXPECT_EQ(std::filesystem::path(IdentityKeyPath()),
            TestConfigurationFolder() / "Quillcourier" / "identity.key");
  struct stat status;
  ASSERT_EQ(stat(IdentityKeyPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((TestConfigurationFolder() / "Quillcourier").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  IdentityKey again;
  ASSERT_TRUE(ReadOrCreateIdentityKey(IdentityKeyPath(), again));
  EXPECT_TRUE(again.publicKey == made.publicKey);
  EXPECT_TRUE(again.secretKey == made.secretKey);

  // A key file of the wrong size is left alone, not replaced.
  WriteBytes(IdentityKeyPath(), "short");
  IdentityKey broken;
  EXPECT_FALSE(ReadOrCreateIdentityKey(IdentityKeyPath(), broken));
  EXPECT_EQ(ReadBytes(IdentityKeyPath()), "short");

  ReceivePeerKey(Book(), "bob@example.com", made.publicKey);
  const std::string book = FileText(SettingsFilePath());
  const std::string secret(reinterpret_cast<const char*>(made.secretKey.data()),
                           made.secretKey.size());
  char secretBase64[64];
  sodium_bin2base64(secretBase64, sizeof secretBase64, made.secretKey.data(), made.secretKey.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(book.find(secret), std::string::npos);
  EXPECT_EQ(book.find(secretBase64), std::string::npos);
  EXPECT_NE(book.find(PublicKeyText(made.publicKey)), std::string::npos);
}

TEST_F(PeerKeysTest, TheSealsMemoryIsAnOptionalElementThatReadsBackAfterARestart) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  ASSERT_EQ(ReceivePeerKey(Book(), "bob@example.com", KeyOfByte(7)), KeyReceipt::Stored);
  const std::string before = FileText(SettingsFilePath());
  // Nothing to record writes nothing.
  EXPECT_TRUE(UpdateSealMemory(Book(), "BOB@example.com",
                               [](SealMemory& memory) { EXPECT_EQ(memory, SealMemory{}); }));
  EXPECT_EQ(FileText(SettingsFilePath()), before);

  const SealMemory kept{1766700600000,
                        1766600000000,
                        {1766600000005, 1766600000005 + 86400000},
                        {"0123abcd", "ffee"}};
  ASSERT_TRUE(
      UpdateSealMemory(Book(), "bob@example.com", [&](SealMemory& memory) { memory = kept; }));
  const std::string text = FileText(SettingsFilePath());
  EXPECT_NE(text.find("<seal sent=\"1766700600000\" floor=\"1766600000000\" "
                      "transfers=\"0123abcd ffee\">5 86400000</seal>"),
            std::string::npos)
      << text;
  SealMemory read;
  EXPECT_TRUE(
      UpdateSealMemory(Book(), "bob@example.com", [&](SealMemory& memory) { read = memory; }));
  EXPECT_EQ(read, kept);
  // The key beside it is untouched, and an address that is no entry has no memory.
  EXPECT_TRUE(FindPeerKey(LoadPeerKeys(Book()), "bob@example.com")->key == KeyOfByte(7));
  EXPECT_FALSE(UpdateSealMemory(Book(), "carol@example.com", [](SealMemory&) {}));
}
