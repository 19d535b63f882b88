/*
 * Checks that a written resume record reads back equal, line break included, and that a missing
 * file or an impossible record reads as none.
 */
#include <gtest/gtest.h>

#include "ResumeRecordFile.h"
#include "TempFolder.h"

TEST(ResumeRecordFileTest, ARecordReadsBackAndOneThatKeepsMoreThanTheFileIsNone) {
  TempFolder folder;
  const std::string path = folder.Text() + "/r.resume";
  ResumeRecord record{"bob@quill.test", "name\nwith a line break", 10, 4};
  ASSERT_TRUE(WriteResumeRecord(path, record));
  EXPECT_EQ(ReadResumeRecord(path), record);
  // Writing does not check the counts: 11 kept of 10 is stored, and only the reader turns it down.
  ASSERT_TRUE(WriteResumeRecord(path, {"bob@quill.test", "n", 10, 11}));
  EXPECT_FALSE(ReadResumeRecord(path)) << "more kept than the file holds";
  EXPECT_FALSE(ReadResumeRecord(folder.Text() + "/missing"));
}
