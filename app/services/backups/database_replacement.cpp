#include "app/services/backups/database_replacement.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "app/core/logging.h"
#include "app/core/on_failure.h"
#include "app/db/connection.h"
#include "app/db/database.h"
#include "app/db/migrations/migration_engine.h"
#include "app/services/backups/backup_files.h"
#include "app/services/backups/backups.h"

namespace dorvas {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(std::string_view message, std::string_view code) {
  throw BackupRestoreError(std::string(message), std::string(code));
}

void remove_if_present(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw fs::filesystem_error("cannot remove the file", path, error);
  }
}

void remove_sidecars(const fs::path& database) {
  for (const std::string_view suffix : DATABASE_SIDECAR_SUFFIXES) {
    remove_if_present(fs::path(database.string() + std::string(suffix)));
  }
}

// Removes `path` and its sidecars, never throwing (clean-up on a path that already failed).
void discard(const fs::path& path) noexcept {
  std::error_code ignored;
  fs::remove(path, ignored);
  for (const std::string_view suffix : DATABASE_SIDECAR_SUFFIXES) {
    fs::remove(fs::path(path.string() + std::string(suffix)), ignored);
  }
}

// The read-only checks of a file about to replace the database; throws BackupRestoreError.
void check_restore_candidate(const fs::path& candidate) {
  try {
    Connection connection = sqlite_connection(candidate, ReadOnly::yes, EnforceForeignKeys::no);
    const std::vector<Row> integrity = connection.query("PRAGMA integrity_check");
    const bool ok = integrity.size() == 1 && integrity.front().size() == 1 &&
                    std::holds_alternative<std::string>(integrity.front().at(0)) &&
                    std::get<std::string>(integrity.front().at(0)) == "ok";
    if (!ok) refuse(restore_error::DAMAGED, restore_error::DAMAGED_CODE);
  } catch (const DatabaseError& error) {
    if (error.code() == SQLITE_NOTADB) refuse(restore_error::NOT_DATABASE, restore_error::NOT_DATABASE_CODE);
    if (error.code() == SQLITE_CORRUPT) refuse(restore_error::DAMAGED, restore_error::DAMAGED_CODE);
    refuse(restore_error::UNREADABLE, restore_error::UNREADABLE_CODE);
  }
  // A schema the schema engine can bring to the current version: 1 (the unversioned first schema) up to
  // the current one. An empty file would become a new, empty database: no backup of this system.
  const SchemaInspection inspection = inspect_database(candidate);
  if (!inspection.supported || inspection.integrity != "ok" || !inspection.version ||
      *inspection.version < 1) {
    refuse(restore_error::UNKNOWN_SCHEMA, restore_error::UNKNOWN_SCHEMA_CODE);
  }
  // A trigger would run its hidden statements on our next write; views, foreign tables and indexes have no
  // place in a backup of ours either, whatever their names (the start-up validation refuses the same).
  if (!inspection.foreign_objects.empty()) {
    module_logger("backups")->warn("restore refused, the file holds {}", inspection.foreign_objects.front());
    refuse(restore_error::UNKNOWN_SCHEMA, restore_error::UNKNOWN_SCHEMA_CODE);
  }
}

// A backup taken from a database in WAL mode keeps that mode in its header, and SQLite would then keep a
// -wal and a -shm file beside app.db; ours is in rollback-journal mode.
void use_rollback_journal(const fs::path& candidate) {
  Connection connection = sqlite_connection(candidate, ReadOnly::no, EnforceForeignKeys::no);
  connection.execute_script("PRAGMA journal_mode = DELETE");
}

// Another name for the current database file, so it can be put back: a hard link where the file system
// has them (no copy, the same bytes), else a copy. nullopt when there is no database file.
std::optional<fs::path> keep_previous(const fs::path& database) {
  if (!fs::exists(database)) return std::nullopt;
  const fs::path kept = partial_path(database);
  std::error_code error;
  fs::create_hard_link(database, kept, error);
  if (error) {
    fs::copy_file(database, kept, fs::copy_options::overwrite_existing);
    fs::last_write_time(kept, fs::last_write_time(database));
  }
  return kept;
}

// Closes the session and disposes its engine, whose connections then close as they are given back;
// returns the engine, which opens fresh connections on whatever file is at its path afterwards.
std::shared_ptr<Engine> release_database(Session& session) {
  std::shared_ptr<Engine> engine = session.engine();
  session.close();
  engine->dispose();
  return engine;
}

// The reason the pending-deletion flag and DatabaseDeletePending carry: the Windows error 32 ("the process
// cannot access the file because it is being used by another process"), in Hungarian.
constexpr std::string_view FILE_IN_USE_TEXT =
    "A folyamat nem fér hozzá a fájlhoz, mert azt egy másik folyamat használja";

// Why `database` cannot be deleted now, or nullopt. On Windows a file cannot be removed while another
// process has it open; here it could be, but that process would go on working in a file nobody sees any
// more, so the deletion waits for the next start just the same. Found by looking through the open files of
// every other process we may inspect (/proc/<pid>/fd). This process is left out: its engine was disposed,
// and a connection still in use by another session is closed when given back, never reaching the new file.
std::optional<std::string> database_holder(const fs::path& database) {
  struct stat target {};
  if (::stat(database.c_str(), &target) != 0) return std::nullopt;
  const std::string own_pid = std::to_string(::getpid());
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string pid = process->path().filename().string();
    if (pid.empty() || pid == own_pid ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::error_code fd_error;  // a process that ended or is not ours to inspect is skipped
    for (fs::directory_iterator fd(process->path() / "fd", fd_error); !fd_error && fd != end;
         fd.increment(fd_error)) {
      struct stat opened {};
      if (::stat(fd->path().c_str(), &opened) == 0 && opened.st_dev == target.st_dev &&
          opened.st_ino == target.st_ino) {
        return std::string(FILE_IN_USE_TEXT) + ": '" + database.string() + "' (PID " + pid + ")";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void restore_backup(const fs::path& source, Session& session, const AppDirs& dirs) {
  ensure_app_dirs(dirs);
  const fs::path& database = dirs.db_path;
  const fs::path staged = partial_path(database);
  OnFailure discard_staged([&] { discard(staged); });
  try {
    fs::copy_file(source, staged, fs::copy_options::overwrite_existing);
    fs::last_write_time(staged, fs::last_write_time(source));
  } catch (const fs::filesystem_error&) {
    refuse(restore_error::UNREADABLE, restore_error::UNREADABLE_CODE);
  }
  check_restore_candidate(staged);
  use_rollback_journal(staged);
  // A read-only look at a WAL database leaves its index files behind.
  remove_sidecars(staged);

  create_backup(backup_reason::BEFORE_RESTORE, &session, dirs);
  const std::shared_ptr<Engine> engine = release_database(session);

  remove_sidecars(database);
  const std::optional<fs::path> previous = keep_previous(database);
  fs::rename(staged, database);
  try {
    init_db(*engine, dirs);
  } catch (const std::exception& error) {
    module_logger("backups")->error(
        "the restored database could not be brought up, putting back the previous one: {}", error.what());
    engine->dispose();  // init_db may have pooled a connection on the restored file
    remove_sidecars(database);
    if (previous) {
      fs::rename(*previous, database);
    } else {
      remove_if_present(database);
    }
    try {
      init_db(*engine, dirs);
    } catch (const std::exception& again) {
      module_logger("backups")->error("the previous database could not be brought up again: {}",
                                      again.what());
    }
    refuse(restore_error::NOT_LOADABLE, restore_error::NOT_LOADABLE_CODE);
  }
  if (previous) remove_if_present(*previous);
}

void delete_local_database(Session& session, const AppDirs& dirs) {
  create_backup(backup_reason::BEFORE_DATABASE_DELETE, &session, dirs);
  const std::shared_ptr<Engine> engine = release_database(session);
  // Let connections given back on other threads close before the files go.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const fs::path& database = dirs.db_path;
  if (const std::optional<std::string> holder = database_holder(database)) {
    request_database_reset_on_next_start(*holder, dirs);
    throw DatabaseDeletePending(*holder);
  }
  remove_if_present(database);
  remove_sidecars(database);
  init_db(*engine, dirs);
}

}  // namespace dorvas
