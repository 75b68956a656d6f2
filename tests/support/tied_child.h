#pragma once
// A program started by a test that ends when the test does, however the test ends. A test killed mid-run
// (a crash, an abort, a timeout's SIGKILL) runs no destructor, and a server it started would run on for
// good, orphaned, keeping its port and writing into a folder that is no longer anyone's.

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace dorvas::testing {

// One descriptor of the child: the parent's descriptor `parent` under the number `child` (the same number
// keeps it open across the exec, whatever its close-on-exec flag).
struct ChildDescriptor {
  int parent;
  int child;
};

// Starts the program at argv[0] with `argv`, exactly the environment `environment` and the descriptors
// `descriptors` besides the ones the caller left open across exec. The kernel sends the child `signal` when
// the calling thread ends: call it from the thread that runs the test. The child's id, or -1 when the
// program could not be started.
pid_t start_tied_child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       const std::vector<ChildDescriptor>& descriptors, int signal = SIGTERM);

// This process's environment, for a child that gets it unchanged.
std::vector<std::string> current_environment();

}  // namespace dorvas::testing
