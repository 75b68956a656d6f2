#include "tests/support/killed_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace dorvas::testing {

namespace {

// The child's part: only SQLite's C interface and system calls, nothing that another thread of the test
// could have held at the fork. Answers 1 through `report` once every row is written, 0 on a failure, and
// then waits to be killed.
[[noreturn]] void write_without_commit(const std::string& database, const std::string& insert, int rows,
                                       int report) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  bool ok =
      sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA cache_size = 10; BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) == SQLITE_OK;
  for (int row = 0; ok && row < rows; ++row) {
    ok = sqlite3_bind_int(statement, 1, row) == SQLITE_OK && sqlite3_step(statement) == SQLITE_DONE &&
         sqlite3_reset(statement) == SQLITE_OK;
  }
  const char answer = ok ? 1 : 0;
  while (::write(report, &answer, 1) < 0 && errno == EINTR) {
  }
  for (;;) ::pause();
}

}  // namespace

bool kill_writer_mid_transaction(const std::filesystem::path& database, const std::string& insert, int rows) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // Ends with the test even when the test is killed before it kills the writer.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    write_without_commit(database.string(), insert, rows, report[1]);
  }
  ::close(report[1]);
  char answer = 0;
  ssize_t got = 0;
  if (child > 0) {
    while ((got = ::read(report[0], &answer, 1)) < 0 && errno == EINTR) {
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::close(report[0]);
  return child > 0 && got == 1 && answer == 1;
}

}  // namespace dorvas::testing
