/*
 * Decodes each text through files in pieces of several lengths and compares the bytes with what
 * DecodeBase64Text makes of the whole text, which serves as the reference.
 */
#include <gtest/gtest.h>

#include "Base64FileDecoder.h"
#include "EngineParties.h"
#include "File.h"

// Decoding in pieces must give exactly what decoding the whole text gives, also
// for texts that are not clean base64 (the work file holds what peers sent).
TEST(Base64FileDecoderTest, PiecesDecodeExactlyAsTheWholeText) {
  // In the last text 786433 bytes leave a remainder of 1 when divided by 3, so its first part ends
  // in padding and more base64 follows after it.
  std::vector<std::string> texts = {"",
                                    "QQ==",
                                    "QUI=",
                                    "QUJD",
                                    "QUJDRA",
                                    "QQ==QUJD",
                                    "Q",
                                    "QUJ",
                                    "QU=DRE*G",
                                    "\t\tQUJD",
                                    Base64Text(RandomBytes(786433, 7)) + Base64Text("end")};
  for (std::size_t length : {1u, 2u, 3u, 20u, 1000u, 4099u})
    texts.push_back(Base64Text(RandomBytes(length, length)));
  TempFolder folder;
  for (const std::string& text : texts) {
    // A piece of 6 is no multiple of four characters, so groups get split: "QQ==QUJD" is read as
    // "QQ==QU" and "JD".
    for (std::size_t piece :
         {std::size_t{4}, std::size_t{6}, std::size_t{12}, std::size_t{4096}, kDecodePieceLength}) {
      SCOPED_TRACE(text.substr(0, 16) + " piece " + std::to_string(piece));
      WriteFileBytes(folder.Text() + "/text", text);
      File in;
      File out;
      ASSERT_TRUE(in.Open(folder.Text() + "/text", File::Mode::Read, nullptr));
      ASSERT_TRUE(out.Open(folder.Text() + "/bytes", File::Mode::CreateWrite, nullptr));
      EXPECT_TRUE(DecodeBase64File(in, out, piece));
      // Closed before the file is read back, so that no output is still pending.
      out.Close();
      EXPECT_EQ(ReadFileBytes(folder.Text() + "/bytes"), DecodeBase64Text(text));
    }
  }
}
