/*
 * Times repeated calls one by one on a monotonic clock and prints the spread of the results.
 */
#include "TimedRuns.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

std::vector<double> Measure(int runs, const std::function<void()>& run,
                            const std::function<void()>& prepare) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    const Clock::time_point start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

void Report(const char* what, std::vector<double> times, const char* aim) {
  // Sorting lets the figures be read by index: of 30 runs the median is entry 15 and the 99th
  // percentile entry 29, the same as the maximum. At least one time is needed.
  std::sort(times.begin(), times.end());
  std::printf("%-44s median %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%zu runs; aim: %s)\n", what,
              times[times.size() / 2], times[times.size() * 99 / 100], times.back(), times.size(),
              aim);
}
