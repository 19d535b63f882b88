#pragma once

#include <cstdio>
#include <cstdlib>

// A promise of the code under test that a fuzz input broke: a crash for libFuzzer.
inline void Require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}
