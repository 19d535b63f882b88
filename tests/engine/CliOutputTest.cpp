#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "CliOutput.h"

namespace {

// What the progress line writes for a download that starts, gets half, then ends.
std::string Written(bool terminal) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  {
    ProgressLine line(stream, terminal, "a.bin");
    line.Show({0, 10});
    line.Show({5, 10});
    line.End({10, 10});
  }
  std::fclose(stream);
  std::string written(buffer, size);
  std::free(buffer);
  return written;
}

TEST(CliOutputTest, ProgressIsRewrittenOnATerminalAndTwoLinesElsewhere) {
  EXPECT_EQ(Written(true), "\ra.bin: 0 of 10 bytes\ra.bin: 5 of 10 bytes\ra.bin: 10 of 10 bytes\n");
  EXPECT_EQ(Written(false), "a.bin: 0 of 10 bytes\na.bin: 10 of 10 bytes\n");
}

}  // namespace
