#pragma once
// The processor time this test process has used, for bounds on the cost of one piece of work. Wall time
// also counts the time a busy machine gives to other programs, so a bound on it fails when the tests run
// beside a build; the processor time of a single-threaded piece of work does not move with the load.

#include <chrono>
#include <ctime>

namespace dorvas {

inline std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace dorvas
