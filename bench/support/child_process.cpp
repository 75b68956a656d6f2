/*
 * Forks the process so that work runs in a copy of it, and tells the caller how the copy ended.
 * run_in_child passes back the exit status alone; run_bounded_child also sends the starting memory
 * size and then the report through a pipe, which the parent must read in that same order.
 */
#include "bench/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string_view>

namespace dorvas::bench {
namespace {

// A line "<name>: <n> kB" of /proc/self/status, in KiB.
long status_kib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

}  // namespace

bool run_in_child(const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    try {
      work();
    } catch (...) {
      _exit(1);
    }
    // _exit skips the static destructors copied from the parent, which could remove a
    // ScratchFolder still in use there.
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

BoundedChildResult run_bounded_child(const ChildBounds& bounds, const std::function<std::string()>& work) {
  BoundedChildResult out;
  int channel[2];
  if (pipe(channel) != 0) return out;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // The child starts with the parent's pages and peak: the peak is reset, so that it measures the work.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long start_rss = status_kib("VmRSS");
    (void)!write(channel[1], &start_rss, sizeof start_rss);
    // VmSize is in KiB and the limit in bytes, hence the factor 1024.
    const rlim_t space = static_cast<rlim_t>(status_kib("VmSize")) * 1024 + bounds.address_space_above_start;
    const rlimit cap{space, space};
    setrlimit(RLIMIT_AS, &cap);
    alarm(bounds.seconds);
    std::string report;
    try {
      report = work();
    } catch (...) {
      _exit(1);
    }
    alarm(0);
    (void)!write(channel[1], report.data(), report.size());
    _exit(0);
  }
  // While the parent held this end open, the read loop below would never see the end of the pipe.
  close(channel[1]);
  if (child < 0) {
    close(channel[0]);
    return out;
  }
  (void)!read(channel[0], &out.start_rss_kib, sizeof out.start_rss_kib);
  char buffer[512];
  // Reading comes before waiting, since a child with a report larger than the pipe holds would
  // block in write and not exit.
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
    out.report.append(buffer, static_cast<std::size_t>(n));
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peak_rss_kib = usage.ru_maxrss;
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

}  // namespace dorvas::bench
