#pragma once
// A disk with no room, as far as one process can make it without privileges: while a FileSizeLimit lives,
// no file of this process may grow beyond `bytes` (the soft RLIMIT_FSIZE). A write beyond it fails with
// EFBIG, as a write to a full disk fails with ENOSPC; SIGXFSZ is ignored meanwhile, so the write fails
// instead of ending the process. Process-wide: every thread is bound (the test server's too), and files
// already larger than `bytes` cannot grow either (the database). Reading is not limited.
//
//   {
//     FileSizeLimit full(0);
//     EXPECT_EQ(browser.post_form("/data/backup").status, 507);
//   }  // room again

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace dorvas::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  // Restores the limit and the signal's action as they were.
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  struct sigaction previous_action_ {};
};

}  // namespace dorvas::testing
