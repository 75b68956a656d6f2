/*
 * Checks how a database start treats the lock file beside the database. A lock whose process still
 * runs refuses the start, one whose process is gone is taken over, and one that cannot be
 * understood refuses the start and stays as it was. The fixture plants lock text in a temporary
 * folder, starts the database and compares the error category and the files left behind. Real
 * child processes supply running and ended ids, and a callback inside a migration step looks at
 * the lock while it is held.
 */
#include "app/db/migrations/migration_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/db/migrations/migration_engine.h"
#include "tests/db/migrations/schema_fixtures.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace ::dorvas::testing;  // TempDir and the schema fixtures

// A child process that runs until it is stopped; stopped and reaped when this goes away.
class RunningChild {
 public:
  RunningChild() : parent_(::getpid()), pid_(::fork()) {
    if (pid_ == 0) {
      // Ends with the test even when the test is killed and never reaches the destructor.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent_) ::_exit(0);
      ::pause();
      ::_exit(0);
    }
  }
  // Waiting after the kill matters: an ended child that is not reaped stays as a zombie, and its
  // id still counts as existing.
  ~RunningChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  // Must stay declared before pid_: members initialise in declaration order, so the parent's id is
  // taken before the fork. The child compares it with getppid() to notice a parent that ended
  // before prctl took effect.
  pid_t parent_;
  pid_t pid_;
};

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class MigrationLockTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data_); }

  // Gives an empty string when the start succeeds. Exceptions of other types are not caught here
  // and fail the test.
  std::string start_category() {
    try {
      initialize_database(db_, backups_);
    } catch (const DatabaseMigrationError& error) {
      return error.category();
    }
    return "";
  }

  // Declared first because the paths below are built from it.
  TempDir temp_;
  fs::path data_ = temp_.path() / "data";
  fs::path backups_ = temp_.path() / "backups";
  fs::path db_ = data_ / "app.db";
  fs::path lock_ = data_ / "app.db.migration.lock";
};

TEST_F(MigrationLockTest, LockOfRunningProcessRefusesTheStartAndStaysUntouched) {
  RunningChild child;
  // The test's own id is tried too, so a lock naming the current process is refused just like a
  // foreign one.
  for (const pid_t owner : {::getpid(), child.pid()}) {
    SCOPED_TRACE(owner);
    fs::remove_all(data_);
    fs::create_directories(data_);
    build_fixture_database(db_, fixture_at_version(5));
    const std::string bytes = file_bytes(db_);
    const std::string lock =
        R"({"pid": )" + std::to_string(owner) + R"(, "created_at_utc": "2026-01-31T14:25:01Z"})";
    write_file(lock_, lock);

    EXPECT_EQ(start_category(), "migration_already_running");
    EXPECT_EQ(file_bytes(lock_), lock);
    EXPECT_EQ(file_bytes(db_), bytes);
    EXPECT_THAT(folder_listing(data_), ElementsAre("app.db", "app.db.migration.lock"));
  }
}

TEST_F(MigrationLockTest, LockOfEndedProcessIsTakenOver) {
  const std::string dead = std::to_string(dead_pid());
  const std::vector<std::string> stale_locks = {
      R"({"pid": )" + dead + R"(, "created_at_utc": "2026-01-31T14:25:01Z"})",
      R"({"pid": ")" + dead + R"("})",  // an integer text
      R"({"pid": 0})",
      R"({"pid": -5})",
      R"({"created_at_utc": "2026-01-31T14:25:01Z"})",  // no pid: -1
  };
  for (const std::string& lock : stale_locks) {
    SCOPED_TRACE(lock);
    fs::remove_all(data_);
    fs::create_directories(data_);
    write_file(lock_, lock);

    EXPECT_EQ(start_category(), "");
    // The folder held nothing but the lock, so these rows come from a database built by this
    // start.
    EXPECT_EQ(history_rows(db_).size(), 5u);
    EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));  // neither the lock nor a .stale file
  }
}

TEST_F(MigrationLockTest, LockThatCannotBeReadRefusesTheStart) {
  // A pid that is present but unusable, such as null, refuses the start, whereas a missing pid
  // counts as -1 and is taken over.
  for (const std::string lock :
       {"", "not json", "[1234]", R"({"pid": "abc"})", R"({"pid": null})", R"({"pid": [1]})"}) {
    SCOPED_TRACE(lock);
    write_file(lock_, lock);
    EXPECT_EQ(start_category(), "migration_lock_ambiguous");
    EXPECT_EQ(file_bytes(lock_), lock);
    EXPECT_FALSE(fs::exists(db_));
  }
}

TEST_F(MigrationLockTest, RunHoldsLockWithItsProcessIdAndRefusesASecondRunInTheSameProcess) {
  // Starting at version 4 leaves a migration to run; without one the callback would not fire and
  // lock_seen would stay null.
  build_fixture_database(db_, fixture_at_version(4));
  // Keeps keys in file order; plain json would sort created_at_utc before pid and defeat the
  // first-key check.
  nlohmann::ordered_json lock_seen;
  std::string nested_category;
  const std::vector<Migration> migrations =
      migrations_with_steps([&](const Migration&, const MigrationStepContext&) {
        lock_seen = nlohmann::ordered_json::parse(file_bytes(lock_));
        try {
          initialize_database(db_, backups_);
        } catch (const DatabaseMigrationError& error) {
          nested_category = error.category();
        }
      });

  ASSERT_TRUE(initialize_database(db_, backups_, migrations).has_value());

  ASSERT_TRUE(lock_seen.is_object());
  ASSERT_EQ(lock_seen.size(), 2u);
  EXPECT_EQ(lock_seen.begin().key(), "pid");
  EXPECT_EQ(lock_seen["pid"], ::getpid());
  EXPECT_TRUE(std::regex_match(lock_seen["created_at_utc"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
  EXPECT_EQ(nested_category, "migration_already_running");
  EXPECT_FALSE(fs::exists(lock_));
}

TEST(ProcessAliveTest, RunningEndedAndImpossibleIds) {
  RunningChild child;
  EXPECT_TRUE(migration_detail::is_process_alive(::getpid()));
  EXPECT_TRUE(migration_detail::is_process_alive(child.pid()));
  EXPECT_FALSE(migration_detail::is_process_alive(dead_pid()));
  EXPECT_FALSE(migration_detail::is_process_alive(0));
  EXPECT_FALSE(migration_detail::is_process_alive(-1));
  // Too large for a 32-bit pid_t: 2^40 cut to 32 bits is 0, and kill() with 0 addresses the
  // caller's own process group, which exists.
  EXPECT_FALSE(migration_detail::is_process_alive(std::int64_t{1} << 40));
}

}  // namespace
}  // namespace dorvas
