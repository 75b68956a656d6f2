#pragma once
// The lock file that keeps a second start-up run away while one is under way, in this process or in
// another one.
//
// The lock is <db>.migration.lock, created exclusively and holding the JSON object
// {"pid": <owner's process id>, "created_at_utc": "<YYYY-MM-DDTHH:MM:SSZ>"} (members in that order).
// A lock whose owner is no longer running is stale: it is renamed to <lock>.stale.<32 hex>, deleted,
// and creation is tried again; at most two creation attempts are made.

#include <cstdint>
#include <filesystem>

namespace dorvas::migration_detail {

// Whether the process `pid` is running: never for ids of 0 or less; otherwise when kill(pid, 0)
// succeeds. (EPERM, a process of another user, counts as not running: the lock lives in this user's
// own application folder, so no other user's process can own it.)
bool is_process_alive(std::int64_t pid);

// Holds the lock for its lifetime and deletes the lock file when destroyed.
class MigrationLock {
 public:
  // Takes the lock at `lock_path`. Throws DatabaseMigrationError:
  //   migration_lock_ambiguous    an existing lock is not a JSON object or its "pid" is not an integer
  //                               (a missing "pid" counts as -1, a dead owner);
  //   migration_already_running   its owner is alive, this process included;
  //   migration_lock_unavailable  no lock after two attempts.
  // File-system failures throw std::filesystem::filesystem_error.
  explicit MigrationLock(std::filesystem::path lock_path);
  ~MigrationLock();
  MigrationLock(const MigrationLock&) = delete;
  MigrationLock& operator=(const MigrationLock&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace dorvas::migration_detail
