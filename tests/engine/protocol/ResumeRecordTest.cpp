/*
 * Checks the small text that records a half-received file: ResumeRecordText writes it and
 * ParseResumeRecord reads it back, or gives nothing when any part is not as written. The fields
 * have a fixed order.
 */
#include <gtest/gtest.h>

#include "ResumeRecord.h"

TEST(ResumeRecordTest, TheTextReadsBackWithAnyNameAndOnlyAWholeRecordReads) {
  // The name comes last and takes all the rest of the text, so a line break or a "peer=" inside it
  // cannot be mistaken for another field.
  const ResumeRecord record{"bob@quill.test", "name\nwith a line break and peer=x", 10, 4};
  const std::string text = ResumeRecordText(record);
  EXPECT_EQ(text,
            "quillcourier-resume 1\npeer=bob@quill.test\nsize=10\nkept=4\n"
            "name=name\nwith a line break and peer=x");
  EXPECT_EQ(ParseResumeRecord(text), record);
  EXPECT_EQ(ParseResumeRecord(ResumeRecordText({"p", "", 0, 0})), (ResumeRecord{"p", "", 0, 0}));

  struct Case {
    const char* name;
    std::string text;
  };
  // Kept may equal the size but not exceed it, and 18446744073709551616 is the first number that
  // no longer fits 64 bits.
  const Case refused[] = {
      {"empty", ""},
      {"another version", "quillcourier-resume 2\npeer=p\nsize=1\nkept=1\nname=n"},
      {"cut before the name", "quillcourier-resume 1\npeer=p\nsize=1\nkept=1\n"},
      {"lines in another order", "quillcourier-resume 1\nsize=1\npeer=p\nkept=1\nname=n"},
      {"a size that is no number", "quillcourier-resume 1\npeer=p\nsize=1x\nkept=1\nname=n"},
      {"an empty size", "quillcourier-resume 1\npeer=p\nsize=\nkept=0\nname=n"},
      {"a negative kept", "quillcourier-resume 1\npeer=p\nsize=1\nkept=-1\nname=n"},
      {"more kept than the file holds", "quillcourier-resume 1\npeer=p\nsize=1\nkept=2\nname=n"},
      {"a size beyond 64 bits",
       "quillcourier-resume 1\npeer=p\nsize=18446744073709551616\nkept=0\nname=n"},
  };
  for (const Case& c : refused) EXPECT_FALSE(ParseResumeRecord(c.text)) << c.name;
}
