/*
 * Follows a peer's key from its first offer through confirmation and replacement, and the own key
 * pair from creation to reuse, checking both returned results and the bytes on disk.
 * ReceivePeerKey fills an entry, ConfirmPeerKey compares a typed safety number and settles which
 * key is in use, and LoadPeerKeys shows what was stored. Seal memory and the extension mark sit in
 * the same entry and must survive beside the key. Own secrets live in separate files, one per
 * address, whose names and modes are checked too. Tests on peers need the address added first,
 * since an unknown one is refused.
 */
#include <sys/stat.h>

#include <set>

#include "AddressBook.h"
#include "Base64.h"
#include "CodePage.h"
#include "FileBytes.h"
#include "IdentityKey.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SettingsFile.h"
#include "SettingsFixture.h"
#include "TestFolders.h"

namespace {

// One repeated byte is enough to tell keys apart, since the tests that use these never need a
// matching secret.
PublicKey KeyOfByte(unsigned char byte) {
  PublicKey key;
  key.fill(byte);
  return key;
}

// The raw bytes of the file, so two equal results mean that nothing in it was rewritten
// differently, not even its layout.
std::string FileText(const std::filesystem::path& path) { return ReadBytes(path.string()); }

// The own half for the key of 32 bytes 0x01 and alice@example.com.
const std::string kHalfOfKey1Alice = "22064 57483 09407 72253 79557 96500";

}  // namespace

class PeerKeysTest : public SettingsTest {
 protected:
  // The argument by which the key functions reach the fixture's book. The same file is read as raw
  // text through SettingsFilePath().
  std::string Book() const { return GetSettingsPath(); }
};

TEST_F(PeerKeysTest, SafetyNumbersAreBothHalvesTheSameFromBothSidesAndTellKeysApart) {
  const PublicKey a = KeyOfByte(1);
  const PublicKey b = KeyOfByte(2);
  const std::string alice = "alice@example.com";
  const std::string bob = "bob@example.com";
  // The derivation is the format other copies must repeat: pinned.
  EXPECT_EQ(SafetyNumberHalf(a, alice), kHalfOfKey1Alice);
  // Letter case in the address must not matter, or two people who wrote it differently would see
  // different numbers for the same keys.
  EXPECT_EQ(SafetyNumberHalf(a, "Alice@Example.COM"), kHalfOfKey1Alice);
  const std::string number = SafetyNumber(a, alice, b, bob);
  // Both sides have to read out the same digits although each puts its own key first. Ordering the
  // two halves as strings, smaller first, makes the result independent of who asks.
  EXPECT_EQ(number, SafetyNumber(b, bob, a, alice));
  const std::string halves[] = {SafetyNumberHalf(a, alice), SafetyNumberHalf(b, bob)};
  EXPECT_EQ(number, std::min(halves[0], halves[1]) + " " + std::max(halves[0], halves[1]));
  // Each half stands for one key and one address alone.
  EXPECT_NE(SafetyNumberHalf(a, alice), SafetyNumberHalf(a, bob));
  EXPECT_NE(SafetyNumberHalf(a, alice), SafetyNumberHalf(KeyOfByte(3), alice));
  EXPECT_NE(number, SafetyNumber(a, alice, KeyOfByte(3), bob));
  // Each half is six groups of five digits, so the whole is 60 digits with 11 spaces between the
  // 12 groups: 71 characters.
  ASSERT_EQ(number.size(), 12u * 5 + 11);
  // Groups and separator repeat every six characters: indexes 5, 11 and so on up to 65 are spaces,
  // and the last index, 70, gives 70 % 6 = 4, a digit.
  for (std::size_t i = 0; i < number.size(); ++i) {
    EXPECT_TRUE(i % 6 == 5 ? number[i] == ' ' : std::isdigit(number[i])) << number;
  }
  // The same digits as a person might type them, without spaces or with hyphens.
  std::string joined = number;
  std::erase(joined, ' ');
  std::string hyphens = number;
  std::replace(hyphens.begin(), hyphens.end(), ' ', '-');
  struct Case {
    std::string typed;
    bool same;
  };
  // Separators are ignored, but the digits must be complete and nothing else may be there. One
  // digit too many, a letter, an empty text or a single half all fail; the first 35 characters are
  // exactly the smaller half, 6 * 5 digits and 5 spaces.
  const Case cases[] = {{number, true},        {joined, true},    {hyphens, true},
                        {joined + "0", false}, {"", false},       {number.substr(0, 35), false},
                        {"x" + joined, false}, {halves[0], false}};
  for (const Case& c : cases) EXPECT_EQ(IsSameNumber(c.typed, number), c.same) << c.typed;
}

TEST_F(PeerKeysTest, TodaysAddressBookLoadsUnchangedAndKeysAreOptionalElements) {
  EnsureSettingsFile();
  AddAddress("Alice", "alice@example.com");
  AddAddress("Bob", "bob@example.com");
  // Taken before the first look at the keys, to compare with the file after it.
  const std::string before = FileText(SettingsFilePath());
  // Entries come back in the order they were added, so index 0 is Alice and index 1 is Bob from
  // here on.
  std::vector<PeerKey> entries = LoadPeerKeys(Book());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].email, "bob@example.com");
  EXPECT_EQ(entries[1].state, PeerKey::State::None);
  EXPECT_FALSE(entries[1].Guarded());
  EXPECT_EQ(FileText(SettingsFilePath()), before) << "reading changes nothing";

  // The second entry's key goes into the second person, whatever letter case is used.
  EXPECT_EQ(ReceivePeerKey(Book(), "BOB@example.com", KeyOfByte(7), false), KeyReceipt::Stored);
  EXPECT_EQ(ReceivePeerKey(Book(), "carol@example.com", KeyOfByte(8), false), KeyReceipt::NotAPeer);
  entries = LoadPeerKeys(Book());
  EXPECT_EQ(entries[0].state, PeerKey::State::None);
  EXPECT_EQ(entries[1].state, PeerKey::State::Unconfirmed);
  EXPECT_TRUE(entries[1].key == KeyOfByte(7));
  // LoadAddressBook must still find the name and address of a person who now has a key element
  // among its children, and the refused carol must not have become a third entry.
  std::vector<AddressEntry> book = LoadAddressBook();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[1].name, "Bob");
  EXPECT_EQ(book[1].email, "bob@example.com");
  // Pins the stored form, the state as an attribute and the key as text.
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
  const std::string me = "me@example.com";
  const std::string bob = "bob@example.com";
  // The number that would confirm the given key for Bob; own key and both addresses stay the same.
  auto numberWith = [&](const PublicKey& key) { return SafetyNumber(own, me, key, bob); };
  // With no key stored there is nothing to compare, so the answer is NoKey and not WrongNumber,
  // although "12345" would match nothing.
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, me, "12345"), KeyConfirmation::NoKey);
  EXPECT_EQ(ReceivePeerKey(Book(), bob, first, false), KeyReceipt::Stored);
  EXPECT_EQ(ReceivePeerKey(Book(), bob, first, false), KeyReceipt::Unchanged);
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, me, numberWith(second)), KeyConfirmation::WrongNumber);
  // A wrong number leaves the key as it was, still open to another try.
  EXPECT_EQ(LoadPeerKeys(Book())[0].state, PeerKey::State::Unconfirmed);
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, me, numberWith(first)), KeyConfirmation::Confirmed);
  EXPECT_TRUE(LoadPeerKeys(Book())[0].Guarded());

  // A different key waits beside the confirmed one.
  EXPECT_EQ(ReceivePeerKey(Book(), bob, second, false), KeyReceipt::Claimed);
  EXPECT_EQ(ReceivePeerKey(Book(), bob, second, false), KeyReceipt::Unchanged);
  PeerKey entry = LoadPeerKeys(Book())[0];
  EXPECT_TRUE(entry.key == first);
  ASSERT_TRUE(entry.newKey);
  EXPECT_TRUE(*entry.newKey == second);
  EXPECT_TRUE(entry.Guarded());
  // While a new key waits beside a confirmed one, only the new key's number counts. The number of
  // the key already in use is wrong here, so repeating the old confirmation can't let the new key
  // in.
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, me, numberWith(first)), KeyConfirmation::WrongNumber);
  // The number is made from Bob's side this time, which gives the same digits. Confirming moves
  // the waiting key into key and empties newKey.
  EXPECT_EQ(ConfirmPeerKey(Book(), bob, own, me, SafetyNumber(second, bob, own, me)),
            KeyConfirmation::Confirmed);
  entry = LoadPeerKeys(Book())[0];
  EXPECT_TRUE(entry.key == second);
  EXPECT_FALSE(entry.newKey);

  // Guarded() takes both a confirmed key and plain exchanges being forbidden, so the permission
  // alone turns it off.
  EXPECT_TRUE(SetPlainAllowed(Book(), bob, true));
  EXPECT_FALSE(LoadPeerKeys(Book())[0].Guarded());
  EXPECT_FALSE(SetPlainAllowed(Book(), "carol@example.com", true));
  // All these outcomes, refusals included, are told by return value; no message box appears.
  EXPECT_TRUE(boxes_.Texts().empty());
}

// Offers in turn to one entry: what each does, and the keys kept after it.
TEST_F(PeerKeysTest, OnlyAnOfferSealedUnderTheConfirmedKeyReplacesOrWithdrawsAKeptKey) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  const std::string bob = "bob@example.com";
  const PublicKey own = KeyOfByte(1);
  const PublicKey genuine = KeyOfByte(2);
  const PublicKey forged = KeyOfByte(3);
  const PublicKey rotated = KeyOfByte(4);
  struct Step {
    const char* name;
    PublicKey key;
    // True for an offer that came sealed under the confirmed key. Before a confirmation no such
    // key exists, so the first table has only false.
    bool sealed;
    KeyReceipt receipt;
    // What KeysToConfirm() must return after the step, in this order.
    std::vector<PublicKey> toConfirm;
  };
  // Before a confirmation an entry holds at most two candidates, in order of arrival. Neither
  // pushes the other out, and a third is dropped, so sending more keys can't displace the first.
  const Step beforeConfirmation[] = {
      {"first", genuine, false, KeyReceipt::Stored, {genuine}},
      {"second, kept beside it", forged, false, KeyReceipt::SecondKey, {genuine, forged}},
      {"the first again", genuine, false, KeyReceipt::Unchanged, {genuine, forged}},
      {"a third, dropped", rotated, false, KeyReceipt::NotKept, {genuine, forged}},
  };
  // Now genuine is in use and one place is left for a waiting key. An unsealed offer takes it only
  // when it is free. A sealed offer of genuine clears it, and KeysToConfirm() then falls back to
  // genuine itself; a sealed offer of rotated replaces the waiting forged. After that, forged in
  // clear is not kept.
  const Step afterConfirmation[] = {
      {"claimed in clear", forged, false, KeyReceipt::Claimed, {forged}},
      {"the old key in clear", genuine, false, KeyReceipt::Unchanged, {forged}},
      {"another claim", rotated, false, KeyReceipt::NotKept, {forged}},
      {"the old key sealed", genuine, true, KeyReceipt::Unchanged, {genuine}},
      {"claimed again", forged, false, KeyReceipt::Claimed, {forged}},
      {"announced sealed", rotated, true, KeyReceipt::Announced, {rotated}},
      {"a claim after it", forged, false, KeyReceipt::NotKept, {rotated}},
      {"announced again", rotated, true, KeyReceipt::Unchanged, {rotated}},
  };
  // Takes the tables by auto because their lengths differ, 4 and 8. All steps work on the one
  // entry for Bob, so none can be moved or left out without changing the results after it.
  auto run = [&](const auto& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      EXPECT_EQ(ReceivePeerKey(Book(), bob, step.key, step.sealed), step.receipt);
      EXPECT_EQ(LoadPeerKeys(Book())[0].KeysToConfirm(), step.toConfirm);
    }
  };
  run(beforeConfirmation);
  // Either of the two keys can be confirmed by its own number.
  ASSERT_EQ(ConfirmPeerKey(Book(), bob, own, "me@x", SafetyNumber(own, "me@x", genuine, bob)),
            KeyConfirmation::Confirmed);
  EXPECT_TRUE(LoadPeerKeys(Book())[0].key == genuine);
  // The first step gives Claimed only because confirming genuine also dropped forged, which had
  // been kept beside it. Had it stayed, the same offer would be Unchanged.
  run(afterConfirmation);
  // The entry remembers that the waiting key came sealed. Even so it only waits: it takes
  // ConfirmPeerKey to put it in use.
  EXPECT_TRUE(LoadPeerKeys(Book())[0].newKeySealed);
  EXPECT_TRUE(LoadPeerKeys(Book())[0].key == genuine) << "nothing replaces the key in use";
}

TEST_F(PeerKeysTest, TheOwnKeyIsMadeOnceKeptWithMode0600AndNeverInTheAddressBook) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  // The address is put in small letters for the file name, so each spelling of it leads to the
  // same key.
  const std::string path = IdentityKeyPath("Me@Example.com");
  EXPECT_EQ(std::filesystem::path(path),
            TestConfigurationFolder() / "Quillcourier" / "identity-me@example.com.key");
  IdentityKey made;
  ASSERT_TRUE(ReadOrCreateIdentityKey(path, made));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((TestConfigurationFolder() / "Quillcourier").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The second call must read the pair the first one made. A fresh pair would have a new public
  // key, and the safety numbers already compared with peers would no longer hold.
  IdentityKey again;
  ASSERT_TRUE(ReadOrCreateIdentityKey(path, again));
  EXPECT_TRUE(again.publicKey == made.publicKey);
  EXPECT_TRUE(again.secretKey == made.secretKey);

  // A key file of the wrong size is left alone, not replaced.
  WriteBytes(path, "short");
  IdentityKey broken;
  EXPECT_FALSE(ReadOrCreateIdentityKey(path, broken));
  EXPECT_EQ(ReadBytes(path), "short");

  // The own public key is stored as if it were Bob's, so the last check finds it in the book. This
  // shows that the searches for the secret look through a text where key material does appear.
  ReceivePeerKey(Book(), "bob@example.com", made.publicKey, false);
  const std::string book = FileText(SettingsFilePath());
  // The secret is looked for as raw bytes and as Base64, since it could appear in the XML in
  // either form.
  const std::string secret(reinterpret_cast<const char*>(made.secretKey.data()),
                           made.secretKey.size());
  EXPECT_EQ(book.find(secret), std::string::npos);
  EXPECT_EQ(book.find(Base64Text(secret)), std::string::npos);
  EXPECT_NE(book.find(PublicKeyText(made.publicKey)), std::string::npos);
}

TEST_F(PeerKeysTest, TheSealsMemoryIsAnOptionalElementThatReadsBackAfterARestart) {
  EnsureSettingsFile();
  AddAddress("Bob", "bob@example.com");
  ASSERT_EQ(ReceivePeerKey(Book(), "bob@example.com", KeyOfByte(7), false), KeyReceipt::Stored);
  const std::string before = FileText(SettingsFilePath());
  // Nothing to record writes nothing.
  EXPECT_TRUE(UpdateSealMemory(Book(), "BOB@example.com",
                               [](SealMemory& memory) { EXPECT_EQ(memory, SealMemory{}); }));
  EXPECT_EQ(FileText(SettingsFilePath()), before);

  // The times in the list are written as distances: the first from the floor, 1766600000005 -
  // 1766600000000 = 5, and the next from the one before it, 86400000. Reading has to add them up
  // again in the same order to get the full values back.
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
  // The callback is the way to read the memory as well: it copies the value out and changes
  // nothing.
  SealMemory read;
  EXPECT_TRUE(
      UpdateSealMemory(Book(), "bob@example.com", [&](SealMemory& memory) { read = memory; }));
  EXPECT_EQ(read, kept);
  // The key beside it is untouched, and an address that is no entry has no memory.
  EXPECT_TRUE(FindPeerKey(LoadPeerKeys(Book()), "bob@example.com")->key == KeyOfByte(7));
  EXPECT_FALSE(UpdateSealMemory(Book(), "carol@example.com", [](SealMemory&) {}));
}

TEST_F(PeerKeysTest, WhetherThePeerSpeaksTheExtensionIsAnOptionalElementWrittenOnlyWhenItChanges) {
  EnsureSettingsFile();
  AddAddress("Alice", "alice@example.com");
  AddAddress("Bob", "bob@example.com");
  ASSERT_EQ(ReceivePeerKey(Book(), "bob@example.com", KeyOfByte(7), false), KeyReceipt::Stored);
  EXPECT_FALSE(FindPeerKey(LoadPeerKeys(Book()), "bob@example.com")->speaksExtension)
      << "a file without the element";
  const std::string before = FileText(SettingsFilePath());
  AddressBook& book = AddressBook::At(Book());
  // An absent element already reads as false, so noting false must not add one.
  RememberExtension(book, "bob@example.com", false);
  EXPECT_EQ(FileText(SettingsFilePath()), before) << "nothing to note writes nothing";

  // The entry is found whatever the letter case, and the mark goes to Bob alone; Alice's stays
  // false below.
  EXPECT_TRUE(RememberExtension(book, "BOB@example.com", true));
  const std::string text = FileText(SettingsFilePath());
  EXPECT_NE(text.find("<extension>1</extension>"), std::string::npos) << text;
  std::vector<PeerKey> entries = LoadPeerKeys(Book());
  EXPECT_FALSE(entries[0].speaksExtension);
  EXPECT_TRUE(entries[1].speaksExtension);
  EXPECT_TRUE(entries[1].key == KeyOfByte(7)) << "the key beside it stays";
  // A change of the key keeps what is known of the peer's copy.
  ASSERT_EQ(ConfirmPeerKey(
                Book(), "bob@example.com", KeyOfByte(1), "alice@example.com",
                SafetyNumber(KeyOfByte(1), "alice@example.com", KeyOfByte(7), "bob@example.com")),
            KeyConfirmation::Confirmed);
  EXPECT_TRUE(FindPeerKey(LoadPeerKeys(Book()), "bob@example.com")->speaksExtension);

  EXPECT_TRUE(RememberExtension(book, "bob@example.com", false));
  EXPECT_FALSE(FindPeerKey(LoadPeerKeys(Book()), "bob@example.com")->speaksExtension);
  EXPECT_FALSE(RememberExtension(book, "carol@example.com", true));
}

TEST_F(PeerKeysTest, EachOwnAddressHasItsKeyAndTheFirstWithoutOneTakesOverTheSharedKey) {
  const std::filesystem::path folder = TestConfigurationFolder() / "Quillcourier";
  std::filesystem::create_directories(folder);
  const std::string shared((folder / "identity.key").string());
  // 32 bytes, the size of a secret key; a key file of another size would be refused.
  std::string secret(32, '\x2A');
  WriteBytes(shared, secret);
  // Closed to others before use, because a key file that others can open is refused, as the next
  // test shows.
  chmod(shared.c_str(), 0600);
  struct Case {
    const char* address;
    const char* fileName;
  };
  // Characters unfit for a file name are written as % and their hexadecimal code: the apostrophe
  // becomes %27 and the slash %2F, which would otherwise split the name into a folder and a file.
  // "@" and "." stay.
  const Case cases[] = {{"alice@quill.test", "identity-alice@quill.test.key"},
                        {"bob@quill.test", "identity-bob@quill.test.key"},
                        {"o'neil/x@quill.test", "identity-o%27neil%2Fx@quill.test.key"}};
  // The order decides who inherits: alice comes first and takes the shared key, while the other
  // two find none and get new ones.
  std::set<PublicKey> keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string path = IdentityKeyPath(c.address);
    EXPECT_EQ(std::filesystem::path(path), folder / c.fileName);
    IdentityKey key;
    ASSERT_TRUE(ReadOrCreateIdentityKey(path, key));
    keys.insert(key.publicKey);
    IdentityKey again;
    ASSERT_TRUE(ReadOrCreateIdentityKey(path, again));
    EXPECT_TRUE(again.publicKey == key.publicKey);
  }
  EXPECT_EQ(keys.size(), 3u) << "no two addresses share a key pair";
  // The first address took the shared key, with its confirmed peers.
  EXPECT_EQ(ReadBytes((folder / cases[0].fileName).string()), secret);
  // The shared file is moved, not copied. If it stayed, the next address without a key would take
  // the same pair.
  EXPECT_FALSE(std::filesystem::exists(shared));
  // Exactly the three key files remain, with no temporary file left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            3);
}

TEST_F(PeerKeysTest, AKeyFolderOpenToOthersIsClosedAndAKeyFileOpenToOthersIsRefused) {
  const std::filesystem::path folder = TestConfigurationFolder() / "Quillcourier";
  std::filesystem::create_directories(folder);
  // The folder exists already and is open, so the mode found afterwards was set by the call and
  // not by creating the folder.
  chmod(folder.c_str(), 0755);
  const std::string path = IdentityKeyPath("me@quill.test");
  IdentityKey made;
  ASSERT_TRUE(ReadOrCreateIdentityKey(path, made));
  struct stat status;
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // Opened again so that the check after the loop shows the folder is closed even by calls that
  // refuse the key file.
  chmod(folder.c_str(), 0750);
  // Each mode grants something beyond the owner: to group and others, to the group alone, to
  // others alone, and to the group with writing. Any one of them is enough for a refusal.
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    IdentityKey open;
    std::string problem;
    EXPECT_FALSE(ReadOrCreateIdentityKey(path, open, &problem));
    // The problem text is in Shift_JIS, so it is converted before the search. It must name the
    // very command that mends the file.
    EXPECT_NE(SjisToUtf8(problem).find("chmod 600 " + path), std::string::npos) << problem;
    EXPECT_TRUE(open.secretKey == decltype(open.secretKey){}) << "nothing of it is kept";
  }
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // Mended as the message says, it is the same key again.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  IdentityKey mended;
  ASSERT_TRUE(ReadOrCreateIdentityKey(path, mended));
  EXPECT_TRUE(mended.publicKey == made.publicKey);
}
