#include "tests/support/tied_child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace dorvas::testing {

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

pid_t start_tied_child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       const std::vector<ChildDescriptor>& descriptors, int signal) {
  if (argv.empty()) return -1;
  // Everything the child needs is made before the fork: other threads of the test may hold the allocator's
  // locks, so the child may only make async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment;
  const std::vector<char*> arg_pointers = pointers_to(args);
  const std::vector<char*> env_pointers = pointers_to(env);
  // The exec closes this pipe; a child that cannot exec writes its errno into it first.
  int exec_status[2];
  if (::pipe2(exec_status, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The request outlives the exec. A parent that ended before it took hold has handed the child to
    // another process already, and the child must not go on.
    if (::prctl(PR_SET_PDEATHSIG, signal) != 0 || ::getppid() != parent) ::_exit(127);
    bool ready = true;
    for (const ChildDescriptor& d : descriptors) {
      const int done = d.parent == d.child ? ::fcntl(d.child, F_SETFD, 0) : ::dup2(d.parent, d.child);
      if (done < 0) ready = false;
    }
    if (ready) ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    const int failure = errno;
    [[maybe_unused]] const ssize_t written = ::write(exec_status[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(exec_status[1]);
  if (pid < 0) {
    ::close(exec_status[0]);
    return -1;
  }
  int failure = 0;
  ssize_t n = 0;
  do {
    n = ::read(exec_status[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(exec_status[0]);
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace dorvas::testing
