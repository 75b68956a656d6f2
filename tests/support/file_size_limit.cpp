/*
 * Caps the size of files this process writes by lowering a resource limit, and puts the old state
 * back on destruction.
 */
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace dorvas::testing {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignored before the limit drops, so no write can meet the limit while the signal still ends the
  // process.
  if (::sigaction(SIGXFSZ, &ignore, &previous_action_) != 0)
    ADD_FAILURE() << "sigaction: " << std::strerror(errno);
  if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) ADD_FAILURE() << "getrlimit: " << std::strerror(errno);
  rlimit limited = previous_;
  // Lowering the soft limit needs no privilege.
  limited.rlim_cur = static_cast<rlim_t>(bytes);
  // The hard limit stays as it was, which lets the destructor raise the soft one again.
  if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) ADD_FAILURE() << "setrlimit: " << std::strerror(errno);
}

// Undone in reverse order: the limit is lifted before the signal gets its old action back.
FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  ::sigaction(SIGXFSZ, &previous_action_, nullptr);
}

}  // namespace dorvas::testing
