#pragma once
// What the benchmarks report beside the wall-clock time. Header only: the support library does not link
// Google Benchmark, the benchmark programs do.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace dorvas::bench {

// The CPU time of the whole process so far, user and system, in milliseconds. The server runs in this
// process, so the difference around a request is its CPU on both sides of the socket, which a loaded
// machine stretches far less than the wall-clock time.
inline double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The CPU time of the whole process per iteration since `cpu_before` (a process_cpu_ms()), as the counter
// cpu_ms_per_iteration: on a busy machine the wall time also holds the waits for a free core.
inline void count_cpu(benchmark::State& state, double cpu_before) {
  state.counters["cpu_ms_per_iteration"] =
      (process_cpu_ms() - cpu_before) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// The value at fraction `p` (0.5 the median) of the sorted samples; 0 without samples.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace dorvas::bench
