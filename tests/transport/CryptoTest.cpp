// The crypto library against published test vectors and against libsodium
// called directly, as the copies of earlier versions called it: what they
// sealed, stored or named must still open and match.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>

#include "Crypto.h"
#include "IdentityKey.h"
#include "Sha256.h"

namespace {

// The array's own length sets how much is printed, so a 64-byte digest and a 32-byte key share
// this one helper.
template <std::size_t N>
std::string Hex(const std::array<unsigned char, N>& bytes) {
  return HexText(bytes.data(), bytes.size());
}

// The text must hold all 64 digits of a key: the decoded length is not asked for, so a shorter
// text would leave zeros at the end without failing the check. A character that is no hex digit
// does fail it.
std::array<unsigned char, kKeyBytes> KeyFromHex(const std::string& hex) {
  std::array<unsigned char, kKeyBytes> key{};
  EXPECT_EQ(
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr), 0);
  return key;
}

// A view for libsodium, which works on unsigned char. It copies nothing, so it holds only while
// the string lives and keeps its size.
const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

struct KeyPair {
  PublicKey publicKey;
  SecretKey secretKey;
};

KeyPair NewKeyPair() {
  KeyPair pair;
  // libsodium takes the public key first. The arrays have the same length, so swapped arguments
  // would still compile.
  crypto_box_keypair(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

class CryptoTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a test reaches its direct
  // libsodium calls only after CryptoReady said yes.
  void SetUp() override { ASSERT_TRUE(CryptoReady()); }
};

TEST_F(CryptoTest, DigestsAndKeysMatchPublishedVectors) {
  // The parts are hashed as one text: "a", "" and "bc" must give the digest of "abc", and the
  // empty part adds nothing.
  EXPECT_EQ(Hex(Sha512Digest({"a", "", "bc"})),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3"
            "c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // The length is part of what BLAKE2b hashes, so a 16-byte digest is not the front of a longer
  // one and has to be asked for as such. It prints as 32 digits.
  EXPECT_EQ(Blake2bHex("", 16), "cae66941d9efbd404e4d88758ea67670");
  EXPECT_EQ(Blake2bHex("alice@example.com", 16), "a991e23651907ba9a1374263e2f4721d");
  // BLAKE2b is used from 16 to 64 bytes here. 15 and 65 lie just outside, and the answer is an
  // empty text rather than a digest of another length.
  EXPECT_EQ(Blake2bHex("x", 15), "") << "shorter than BLAKE2b gives";
  EXPECT_EQ(Blake2bHex("x", 65), "") << "longer than BLAKE2b gives";
  // RFC 7748, 6.1: Alice's key pair.
  std::optional<PublicKey> alice =
      PublicKeyOf(KeyFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(alice);
  EXPECT_EQ(Hex(*alice), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST_F(CryptoTest, Sha256OfKnownTexts) {
  // No Add before the digest: the hash of an empty text must come out of a fresh object.
  Sha256 empty;
  EXPECT_EQ(empty.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  // Two Adds must equal one Add of "abc", so the object carries its state from call to call.
  abc.Add("a");
  abc.Add("bc");
  EXPECT_EQ(abc.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(CryptoTest, RandomBytesAreFreshHexOfTheAskedLength) {
  const std::string first = RandomHex(16);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << first;
  // Two draws of 16 bytes agree by chance once in 2^128, so an equal pair means the generator
  // repeats itself.
  EXPECT_NE(RandomHex(16), first);
  // The length is passed because the first byte is zero and would end a C string. 0xff also shows
  // a sign error, since a signed char would widen to more than two digits.
  EXPECT_EQ(HexText("\x00\x7f\xff", 3), "007fff");
}

TEST_F(CryptoTest, ABoxOpensForItsReceiverOnlyAndAsLibsodiumSealsIt) {
  const KeyPair alice = NewKeyPair();
  const KeyPair bob = NewKeyPair();
  const KeyPair mallory = NewKeyPair();
  const std::string plain = "From: alice\r\n\r\nhello";
  std::optional<std::string> sealed = SealBox(plain, bob.publicKey, alice.secretKey);
  ASSERT_TRUE(sealed);
  // 24 bytes of nonce, 16 of tag and the 20 of the text make 60.
  ASSERT_EQ(sealed->size(), crypto_box_NONCEBYTES + crypto_box_MACBYTES + plain.size());
  // Opening takes the sender's public key and the receiver's secret key, the mirror of the pair
  // that sealed.
  EXPECT_EQ(OpenBox(*sealed, alice.publicKey, bob.secretKey), plain);
  EXPECT_NE(SealBox(plain, bob.publicKey, alice.secretKey), sealed) << "a fresh nonce each time";

  // Nonce first, then the box, both ways.
  std::string opened(plain.size(), '\0');
  ASSERT_EQ(crypto_box_open_easy(reinterpret_cast<unsigned char*>(opened.data()),
                                 Bytes(*sealed) + crypto_box_NONCEBYTES,
                                 sealed->size() - crypto_box_NONCEBYTES, Bytes(*sealed),
                                 alice.publicKey.data(), bob.secretKey.data()),
            0);
  EXPECT_EQ(opened, plain);
  std::string byLibrary(crypto_box_NONCEBYTES + crypto_box_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(byLibrary.data());
  // The nonce goes to the front of the buffer before sealing, because crypto_box_easy reads it
  // from there and writes the box right behind it.
  randombytes_buf(out, crypto_box_NONCEBYTES);
  ASSERT_EQ(crypto_box_easy(out + crypto_box_NONCEBYTES, Bytes(plain), plain.size(), out,
                            bob.publicKey.data(), alice.secretKey.data()),
            0);
  EXPECT_EQ(OpenBox(byLibrary, alice.publicKey, bob.secretKey), plain);

  struct Case {
    const char* name;
    std::string sealed;
    PublicKey sender;
    SecretKey receiver;
  };
  std::string changed = *sealed;
  // The last byte belongs to the encrypted text, not to nonce or tag, so only the check of the tag
  // can notice the change.
  changed.back() ^= 1;
  // Each row spoils one thing and keeps the rest valid. The row cut short has 39 bytes, one less
  // than the nonce and tag of an empty message.
  const Case refused[] = {
      {"a changed byte", changed, alice.publicKey, bob.secretKey},
      {"another sender", *sealed, mallory.publicKey, bob.secretKey},
      {"another receiver", *sealed, alice.publicKey, mallory.secretKey},
      {"cut short", sealed->substr(0, crypto_box_NONCEBYTES + crypto_box_MACBYTES - 1),
       alice.publicKey, bob.secretKey},
      {"empty", "", alice.publicKey, bob.secretKey},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(OpenBox(c.sealed, c.sender, c.receiver)) << c.name;
  }
  EXPECT_FALSE(SealBox(plain, PublicKey{}, alice.secretKey)) << "a receiver key of low order";
}

TEST_F(CryptoTest, ASecretBoxOpensUnderItsKeyOnlyAndAsLibsodiumSealsIt) {
  SecretKey key;
  crypto_secretbox_keygen(key.data());
  SecretKey other;
  crypto_secretbox_keygen(other.data());
  const std::string plain = "password";
  const std::string sealed = SealSecretBox(plain, key);
  // 24 bytes of nonce, 16 of tag and 8 of text make 48.
  ASSERT_EQ(sealed.size(), crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  EXPECT_EQ(OpenSecretBox(sealed, key), plain);
  // An empty text is a valid message of 40 sealed bytes. It must open to "", which differs from
  // the empty optional of a refusal.
  EXPECT_EQ(OpenSecretBox(SealSecretBox("", key), key), "");

  std::string byLibrary(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                        '\0');
  auto* out = reinterpret_cast<unsigned char*>(byLibrary.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, Bytes(plain), plain.size(), out,
                        key.data());
  EXPECT_EQ(OpenSecretBox(byLibrary, key), plain);

  std::string changed = sealed;
  // The first byte behind the nonce is the start of the tag, so here the tag itself is spoilt and
  // the text left whole.
  changed[crypto_secretbox_NONCEBYTES] ^= 0x80;
  EXPECT_FALSE(OpenSecretBox(changed, key)) << "a changed byte";
  EXPECT_FALSE(OpenSecretBox(sealed, other)) << "another key";
  // 24 + 15 = 39 bytes, one short of nonce and tag.
  EXPECT_FALSE(OpenSecretBox(sealed.substr(0, crypto_secretbox_NONCEBYTES + 15), key))
      << "cut short";
}

TEST_F(CryptoTest, KeyTextsAreTheCanonicalBase64OfTheKeyAndNothingElseReads) {
  PublicKey key;
  // Gives 3, 10, 17 and so on up to 220: 32 different bytes, so a swapped or lost byte shows in
  // the text.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 3);
  // The length macro counts the closing zero, so the array has 45 places for 44 characters.
  char byLibrary[sodium_base64_ENCODED_LEN(kKeyBytes, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(byLibrary, sizeof byLibrary, key.data(), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  const std::string text = PublicKeyText(key);
  EXPECT_EQ(text, byLibrary);
  ASSERT_EQ(text.size(), 44u);
  EXPECT_EQ(ParsePublicKey(text), key);

  std::string lastBitSet = text;
  // Character 42 carries the key's last 4 bits and two spare bits that must be zero. The last
  // byte, 220, makes it 'w' (48); the flip gives 'v' (47, binary 101111) with both spare bits set.
  // 'A' is handled apart because its flip, '@', is not in the alphabet.
  lastBitSet[42] = lastBitSet[42] == 'A' ? 'B' : static_cast<char>(lastBitSet[42] ^ 1);
  struct Case {
    const char* name;
    std::string text;
  };
  // 40 characters hold 30 bytes, so "AA==" makes 31 and "AAAA" makes 33, both in texts of the
  // right 44 characters. The row of '-' also has that length, so the length alone cannot refuse
  // it.
  const Case refused[] = {
      {"empty", ""},
      {"no padding", text.substr(0, 43)},
      {"bits beyond the key", lastBitSet},
      {"a line end", text + "\r\n"},
      {"a space inside", text.substr(0, 20) + " " + text.substr(20)},
      {"31 bytes", text.substr(0, 40) + "AA=="},
      {"33 bytes", text.substr(0, 40) + "AAAA"},
      {"other alphabet", std::string(43, '-') + "="},
  };
  for (const Case& c : refused) EXPECT_FALSE(ParsePublicKey(c.text)) << c.name;
}

}  // namespace
