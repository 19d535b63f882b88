#include <gtest/gtest.h>

#include "SafetyNumber.h"

namespace {

PublicKey KeyOfBytes(unsigned char first, unsigned char step) {
  PublicKey key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<unsigned char>(first + i * step);
  }
  return key;
}

}  // namespace

// Copies of every version must show the same numbers, or no pair could confirm
// its keys: these were computed apart from the program (SHA-512 over version 0 1,
// the key, the address in small letters and the key, then 5199 times over the
// digest and the key).
TEST(SafetyNumberTest, HalvesAreTheFixedDerivationOfKeyAndAddress) {
  const PublicKey bob = KeyOfBytes(0, 1);
  const PublicKey alice = KeyOfBytes(0xff, 0);
  const std::string bobHalf = "68358 85042 33399 71712 49188 54902";
  const std::string aliceHalf = "54016 29296 89594 46558 60338 61387";
  EXPECT_EQ(SafetyNumberHalf(bob, "Bob@Quill.test"), bobHalf);
  EXPECT_EQ(SafetyNumberHalf(bob, "bob@quill.test"), bobHalf);
  EXPECT_EQ(SafetyNumberHalf(alice, "alice@quill.test"), aliceHalf);
  EXPECT_EQ(SafetyNumber(bob, "bob@quill.test", alice, "alice@quill.test"),
            aliceHalf + " " + bobHalf);
  EXPECT_EQ(SafetyNumber(alice, "alice@quill.test", bob, "bob@quill.test"),
            aliceHalf + " " + bobHalf);
  EXPECT_NE(SafetyNumberHalf(bob, "bob@quill.tes"), bobHalf);
}
