#pragma once

#include <functional>
#include <vector>

// Milliseconds of each of `runs` calls of `run`; `prepare`, when given, runs
// untimed before each.
std::vector<double> Measure(int runs, const std::function<void()>& run,
                            const std::function<void()>& prepare = {});
// Prints the median, the 99th percentile and the worst of `times` beside the aim.
void Report(const char* what, std::vector<double> times, const char* aim);
