/*
 * Checks sealed mail from the keys up to the text inside. The fixture makes three identities:
 * alice seals for bob, and mallory stands in for a wrong sender or a wrong receiver. SealBody
 * takes the receiver's public key and the sender's own identity, OpenBody the reverse, and a body
 * opens only when both fit. Further tests cover the key offer by which a public key is sent, and
 * the plain text with its headers that ParseSealedText reads.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "Base64.h"
#include "ExchangeKind.h"
#include "KeyOfferBody.h"
#include "SealedMail.h"
#include "TempFolder.h"

namespace {

// Two key pairs in key files of their own.
class SealedMailTest : public ::testing::Test {
 protected:
  TempFolder folder;
  IdentityKey alice;
  IdentityKey bob;
  IdentityKey mallory;

  // The temporary folder holds no key files yet, so each call creates a new key pair.
  void SetUp() override {
    ASSERT_TRUE(ReadOrCreateIdentityKey(folder.Text() + "/alice.key", alice));
    ASSERT_TRUE(ReadOrCreateIdentityKey(folder.Text() + "/bob.key", bob));
    ASSERT_TRUE(ReadOrCreateIdentityKey(folder.Text() + "/mallory.key", mallory));
  }
};

std::string RandomData(std::size_t bytes) {
  std::string data(bytes, '\0');
  randombytes_buf(data.data(), data.size());
  return data;
}

// The chunk mail's lines, by an encoder of another library.
std::string ChunkLines(const std::string& data) {
  const std::size_t bytes = data.size();
  // The length libsodium gives includes a closing zero byte, which pop_back takes off again before
  // the text is broken into lines.
  std::string text(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return BreakIntoLines(text);
}

}  // namespace

// A body sealed as its bytes (a chunk's) opens with them beside its text, so
// that they need not be decoded again.
TEST_F(SealedMailTest, ContentsOpenAsTheyWereSealedAndChunksGrowByNoMoreThanTheSeal) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    std::string chunkBytes;
  };
  const std::string chunk = RandomData(kChunkSize);
  const std::string lastChunk = RandomData(1000);
  // The last field is what must come out as bytes. It depends on the body's text and not on its
  // kind: "RECV" and "body" happen to be valid base64 and so come out decoded too, while the chat
  // text does not.
  const Case cases[] = {
      {"empty end mark", "", {}, ""},
      {"chat with dots and a line that ends the data", ".first\r\n.\r\n\x1b$B$3$s\x1b(B", {}, ""},
      {"base64-looking word", "RECV", {}, *Base64Bytes("RECV")},
      {"chunk", ChunkLines(chunk), {}, chunk},
      {"short last chunk", ChunkLines(lastChunk), {}, lastChunk},
      {"extension headers",
       "body",
       {"X-Quillcourier-Chunk: 3", "X-Quillcourier-Offset: 0"},
       *Base64Bytes("body")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealedContent content{
        "alice@quill.test", "bob@quill.test", SubjectMarker(ExchangeKind::FileData),
        c.headers,          c.body,           1766700000123};
    std::optional<std::string> sealed = SealBody(content, bob.publicKey, alice);
    ASSERT_TRUE(sealed);
    // The sealed body must pass through mail unchanged, so only printable ASCII and line breaks
    // may occur.
    for (char ch : *sealed) {
      ASSERT_TRUE(ch == '\r' || ch == '\n' || (ch > ' ' && ch < 0x7F)) << "ASCII only";
    }
    std::optional<SealedContent> opened = OpenBody(*sealed, alice.publicKey, bob);
    ASSERT_TRUE(opened);
    // Set only after sealing: the sender gives the text alone, and the bytes are filled in on
    // opening.
    content.chunkBytes = c.chunkBytes;
    EXPECT_TRUE(*opened == content);
    // Encoding base64 text a second time would add a third. A bound of 4 percent plus 330 bytes
    // holds only if a chunk is sealed as its decoded bytes; for "RECV" it allows 4 + 330 = 334.
    EXPECT_LE(sealed->size(), c.body.size() * 104 / 100 + 330);
    EXPECT_FALSE(OpenBody(*sealed, mallory.publicKey, bob)) << "another sender's key";
    EXPECT_FALSE(OpenBody(*sealed, alice.publicKey, mallory)) << "another receiver";
  }
}

TEST_F(SealedMailTest, AnyChangedCharacterOrCutMakesTheSealUnopenable) {
  SealedContent content{
      "alice@quill.test", "bob@quill.test", SubjectMarker(ExchangeKind::Chat), {}, "text", 1};
  const std::string sealed = *SealBody(content, bob.publicKey, alice);
  // The unchanged seal opens, so the failures below come from the changes.
  ASSERT_TRUE(OpenBody(sealed, alice.publicKey, bob));
  for (std::size_t at : {std::size_t{0}, sealed.size() / 2, sealed.size() - 3}) {
    std::string changed = sealed;
    // Chosen so that the character differs whatever stood there before.
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(OpenBody(changed, alice.publicKey, bob)) << at;
  }
  EXPECT_FALSE(OpenBody(sealed.substr(0, sealed.size() - 4), alice.publicKey, bob));
  EXPECT_FALSE(OpenBody("", alice.publicKey, bob));
  EXPECT_FALSE(OpenBody("not base64 at all!", alice.publicKey, bob));
  // Two seals of the same content differ: each has a fresh nonce.
  EXPECT_NE(*SealBody(content, bob.publicKey, alice), sealed);
}

TEST_F(SealedMailTest, KeyOffersReadBackAndAnythingElseIsNoOffer) {
  for (bool answer : {false, true}) {
    std::optional<KeyOfferBody> read = ParseKeyOffer(KeyOfferText({answer, alice.publicKey}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->answer, answer);
    EXPECT_TRUE(read->key == alice.publicKey);
  }
  const std::string text = KeyOfferText({false, alice.publicKey});
  EXPECT_TRUE(text.starts_with("offer\r\n"));
  // substr(5) is the text behind the word "offer", so the key is intact where only the word is
  // wrong. The word must match in case, and a text short of its last two characters is refused.
  for (const std::string& body : {std::string(""), std::string("offer"), "Offer" + text.substr(5),
                                  text.substr(0, text.size() - 2), "question" + text.substr(5)}) {
    EXPECT_FALSE(ParseKeyOffer(body)) << body;
  }
}

TEST(SealedTextTest, NeedsFromToAndSubjectEachOnceAndAStampThatIsANumber) {
  // A header the format does not know is kept as a whole line in headers.
  const std::string ok = "From: a\r\nTo: b\r\nSubject: s\r\nX-Extension: 1\r\n\r\nbody";
  std::optional<SealedContent> content = ParseSealedText(ok);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->headers, (std::vector<std::string>{"X-Extension: 1"}));
  EXPECT_EQ(content->body, "body");
  EXPECT_FALSE(content->sent) << "the first format has no stamp";

  const std::string head = "From: a\r\nTo: b\r\nSubject: s\r\n";
  std::optional<SealedContent> stamped = ParseSealedText(head + "Sent: 1766700000123\r\n\r\nx");
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->sent, 1766700000123);
  // The stamp goes into its own field and must not show up among the extension headers as well.
  EXPECT_TRUE(stamped->headers.empty());
  EXPECT_EQ(SealedText(*stamped), head + "Sent: 1766700000123\r\n\r\nx");
  // Zero is a stamp like any other, distinct from having none.
  EXPECT_EQ(ParseSealedText(head + "Sent: 0\r\n\r\nx")->sent, 0);

  // A stamp is accepted only in the form in which it would be written: no sign, blank, leading
  // zero or trailing letter. 9999999999999999999 is past the largest signed 64-bit number,
  // 9223372036854775807. Without an empty line after the headers there is no body, and the text is
  // refused.
  for (const std::string& text :
       {std::string("From: a\r\nTo: b\r\n\r\nbody"),
        std::string("From: a\r\nFrom: c\r\nTo: b\r\n\r\nbody"),
        std::string("From: a\r\nTo: b\r\nSubject: s\r\nSubject: t\r\n\r\nbody"),
        std::string("From: a\r\nTo: b\r\nSubject: s\r\nbody"), head + "Sent: 1\r\nSent: 2\r\n\r\nx",
        head + "Sent: \r\n\r\nx", head + "Sent: -5\r\n\r\nx", head + "Sent: +5\r\n\r\nx",
        head + "Sent: 07\r\n\r\nx", head + "Sent: 12a\r\n\r\nx", head + "Sent: 1 \r\n\r\nx",
        head + "Sent: 9999999999999999999\r\n\r\nx"}) {
    EXPECT_FALSE(ParseSealedText(text)) << text;
  }
}
