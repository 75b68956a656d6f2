#pragma once
// Work that runs in a forked child process. A fixture writer's buffers then never raise the benchmark's own
// peak memory, and a crafted input that runs away is stopped by its bounds instead of taking the machine.

#include <sys/resource.h>

#include <functional>
#include <string>

namespace dorvas::bench {

// Runs `work` in a child and waits for it; true when the child exited with 0 (`work` returned).
bool run_in_child(const std::function<void()>& work);

// How far a bounded child may go: address space above what it starts with, and wall-clock seconds.
struct ChildBounds {
  rlim_t address_space_above_start = 0;
  unsigned seconds = 0;
};

struct BoundedChildResult {
  std::string report;      // what `work` returned; empty when the child was stopped
  int signal = 0;          // the signal that ended the child (SIGALRM past its seconds), 0 when it exited
  long start_rss_kib = 0;  // the child's resident memory when `work` began, its inherited peak reset
  long peak_rss_kib = 0;   // the child's peak resident memory
  double seconds = 0;      // wall-clock time from the fork to the child's end
};

// Runs `work` in a child within `bounds`; its returned text comes back through a pipe. An exception that
// leaves `work` ends the child and reads as an empty report.
BoundedChildResult run_bounded_child(const ChildBounds& bounds, const std::function<std::string()>& work);

}  // namespace dorvas::bench
