/*
 * Takes each kind of transfer header through a round trip: a record is written as one header line,
 * compared with its exact text, wrapped in a raw mail by MailWith and read back into an equal
 * record. Other cases feed hand-written lines to the readers, which give an empty result for a
 * line they cannot use. The last test replaces libsodium's random source, which the whole process
 * shares, so it has to install another before it ends.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "ExchangeMail.h"
#include "TransferHeaders.h"

namespace {

// The header lines of a fetched mail holding `lines`, as the engine gets them.
MailHeaders MailWith(const std::string& lines, const std::string& body = "") {
  // Shaped like a POP3 reply: status line, headers, blank line, body and a lone dot. `lines` comes
  // without a final line break because the one added here ends its last header. With empty `lines`
  // that break is already the blank line, so `body` still lands after the headers.
  const std::string text =
      "+OK\r\nFrom: <bob@quill.test>\r\nSubject: x\r\n" + lines + "\r\n\r\n" + body + "\r\n.\r\n";
  return ReadFetchedMail(ExchangeKind::FileRequest, text, "alice@quill.test").headers;
}

std::string Line(const MailHeaders& headers) {
  EXPECT_EQ(headers.size(), 1u);
  return headers.at(0).name + ": " + headers.at(0).value;
}

const std::string kHash(64, 'a');

}  // namespace

TEST(TransferHeadersTest, EachKindWritesOneLineThatReadsBack) {
  TransferOffer offer{"id1", 8, 0, 0, ""};
  TransferOffer resume{"id1", 8, 1572864, 5000000, kHash};
  // Index 2 starts at 2 * 786432 = 1572864 and ends at 2359296, within the 5000000 bytes.
  ChunkPlace place{"id1", 2, 1572864, 786432, 5000000, 0};
  TransferEnd end{"id1", 5000000, kHash};
  EXPECT_EQ(Line(OfferHeaders(offer)), "X-Quillcourier-Transfer: version=1; id=id1; window=8");
  EXPECT_EQ(Line(OfferHeaders(resume)),
            "X-Quillcourier-Transfer: version=1; id=id1; window=8; resume-offset=1572864; "
            "resume-size=5000000; resume-sha256=" +
                kHash);
  EXPECT_EQ(Line(ChunkHeaders(place)),
            "X-Quillcourier-Transfer: version=1; id=id1; index=2; offset=1572864; "
            "length=786432; size=5000000; start=0");
  EXPECT_EQ(Line(EndHeaders(end)),
            "X-Quillcourier-Transfer: version=1; id=id1; size=5000000; sha256=" + kHash);
  EXPECT_EQ(Line(AckHeaders({"id1", 2})), "X-Quillcourier-Transfer: version=1; id=id1; ack=2");
  EXPECT_EQ(Line(AckHeaders({"id1", {}})), "X-Quillcourier-Transfer: version=1; id=id1; ack=end");
  EXPECT_EQ(Line(CancelHeaders("id1")), "X-Quillcourier-Transfer: version=1; id=id1; cancel=1");

  EXPECT_EQ(ReadOffer(MailWith(Line(OfferHeaders(offer)))), offer);
  EXPECT_EQ(ReadOffer(MailWith(Line(OfferHeaders(resume)))), resume);
  EXPECT_EQ(ReadChunkPlace(MailWith(Line(ChunkHeaders(place)))), place);
  EXPECT_EQ(ReadTransferEnd(MailWith(Line(EndHeaders(end)))), end);
  EXPECT_EQ(ReadTransferAck(MailWith(Line(AckHeaders({"id1", 2})))), (TransferAck{"id1", 2}));
  EXPECT_EQ(ReadTransferAck(MailWith(Line(AckHeaders({"id1", {}})))), (TransferAck{"id1", {}}));
  // A chunk line also carries id and size, so those two keys alone must not make an end mark.
  EXPECT_FALSE(ReadTransferEnd(MailWith(Line(ChunkHeaders(place))))) << "a chunk is no end mark";
  EXPECT_EQ(ReadCancelledId(MailWith(Line(CancelHeaders("id1")))), "id1");
  // A cancel acknowledges nothing, and an acknowledgement cancels nothing.
  EXPECT_FALSE(ReadTransferAck(MailWith(Line(CancelHeaders("id1")))));
  EXPECT_FALSE(ReadCancelledId(MailWith(Line(AckHeaders({"id1", 2})))));
  // The value counts, not just the presence of the key.
  EXPECT_FALSE(ReadCancelledId(MailWith("X-Quillcourier-Transfer: version=1; id=id1; cancel=0")));
}

// The largest chunk offered, and the chunk an owner chose when it is not the plain exchange's.
TEST(TransferHeadersTest, AnAgreedChunkSizeTravelsOnlyWhereItDiffersFromTodays) {
  TransferOffer offer{"id1", 8, 0, 0, ""};
  offer.maxChunk = 5505024;
  // Index 2 of 3145728-byte chunks starts at 6291456. The last field differs from the default
  // 786432, so ChunkHeaders adds the chunk key that the first test's line lacks.
  ChunkPlace place{"id1", 2, 6291456, 3145728, 20000000, 0, 3145728};
  EXPECT_EQ(Line(OfferHeaders(offer)),
            "X-Quillcourier-Transfer: version=1; id=id1; window=8; max-chunk=5505024");
  EXPECT_EQ(Line(ChunkHeaders(place)),
            "X-Quillcourier-Transfer: version=1; id=id1; index=2; offset=6291456; "
            "length=3145728; size=20000000; start=0; chunk=3145728");
  EXPECT_EQ(ReadOffer(MailWith(Line(OfferHeaders(offer)))), offer);
  EXPECT_EQ(ReadChunkPlace(MailWith(Line(ChunkHeaders(place)))), place);
  EXPECT_EQ(ReadOffer(MailWith("X-Quillcourier-Transfer: version=1; id=a; window=8"))->maxChunk,
            std::nullopt)
      << "an older copy's offer";
  EXPECT_EQ(ReadChunkPlace(MailWith("X-Quillcourier-Transfer: version=1; id=a; index=0; "
                                    "offset=0; length=10; size=10; start=0"))
                ->chunk,
            786432u)
      << "an older copy's chunk";
  // A missing chunk key falls back to 786432, but an unreadable one rejects the whole line.
  EXPECT_FALSE(
      ReadChunkPlace(MailWith("X-Quillcourier-Transfer: version=1; id=a; index=0; "
                              "offset=0; length=10; size=10; start=0; chunk=big")));
}

TEST(TransferHeadersTest, LinesThatCannotBeReadAreNoExtension) {
  struct Case {
    const char* mail;
    bool offer;
    bool chunk;
  };
  const std::string folded = "X-Quillcourier-Transfer: version=1; id=a;\r\n\twindow=4";
  EXPECT_EQ(ReadOffer(MailWith(folded))->window, 4u) << "a line folded by a server";
  EXPECT_EQ(ReadOffer(MailWith("x-quillcourier-transfer:version=1;id=a;window=2"))->window, 2u);
  // The range check allows a chunk to end exactly at the file's size: 0 + 10 = 10 is read, while 9
  // + 2 = 11 of 10 is refused.
  const Case cases[] = {
      {"Subject-Like: x", false, false},
      {"X-Quillcourier-Transfer: id=a; window=8", false, false},               // no version
      {"X-Quillcourier-Transfer: version=1; window=8", false, false},          // no id
      {"X-Quillcourier-Transfer: version=1; id=a b; window=8", false, false},  // id with a blank
      {"X-Quillcourier-Transfer: version=1; id=a; window=0", false, false},
      {"X-Quillcourier-Transfer: version=1; id=a; window=-1", false, false},
      {"X-Quillcourier-Transfer: version=1; id=a; index=1; offset=9; length=2; size=10; start=0",
       false, false},  // beyond the end
      {"X-Quillcourier-Transfer: version=1; id=a; index=0; offset=0; length=10; size=10; start=0",
       false, true},
      {"X-Quillcourier-Transfer: version=1; id=a; index=0; offset=0; length=1x; size=10; start=0",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mail);
    EXPECT_EQ(ReadOffer(MailWith(c.mail)).has_value(), c.offer);
    EXPECT_EQ(ReadChunkPlace(MailWith(c.mail)).has_value(), c.chunk);
  }
  // Only the header counts: a body line of the same name is text.
  EXPECT_FALSE(HasTransferHeader(MailWith("", "X-Quillcourier-Transfer: version=1; id=a")));
  // A resume that cannot be read whole asks for the whole file.
  std::optional<TransferOffer> half = ReadOffer(MailWith(
      "X-Quillcourier-Transfer: version=1; id=a; window=8; resume-offset=5; resume-size=10"));
  // The line has no resume-sha256, so the offset 5 is dropped to 0, while the offer itself still
  // stands.
  ASSERT_TRUE(half);
  EXPECT_EQ(half->resumeOffset, 0u);
  EXPECT_NE(NewTransferId(), NewTransferId());
  EXPECT_EQ(NewTransferId().size(), 32u);
}

// A random source that gives 0x01, 0x02, ... so that the id shows where its bytes came from.
void CountingBytes(void* buffer, std::size_t size) {
  // The counter runs on across calls, so an id filled in several pieces would still count upwards.
  // The expected id needs its bytes to be the first ones drawn in the process.
  static unsigned char next = 0;
  for (std::size_t i = 0; i < size; ++i) static_cast<unsigned char*>(buffer)[i] = ++next;
}

TEST(TransferHeadersTest, TransferIdsComeFromTheSystemsRandomSource) {
  randombytes_implementation counting{};
  counting.implementation_name = [] { return "counting"; };
  counting.random = [] { return std::uint32_t{0}; };
  counting.buf = CountingBytes;
  // Initialising before the swap keeps anything sodium_init draws for itself off the counter. It
  // returns 1 when the library was already set up, hence the check for 0 or more.
  ASSERT_GE(sodium_init(), 0);
  // libsodium keeps this pointer, and `counting` is a local, so the source must be replaced before
  // the test returns.
  ASSERT_EQ(randombytes_set_implementation(&counting), 0);
  const std::string id = NewTransferId();
  randombytes_set_implementation(&randombytes_internal_implementation);
  EXPECT_EQ(id, "0102030405060708090a0b0c0d0e0f10");
}
