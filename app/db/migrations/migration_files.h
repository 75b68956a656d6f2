#pragma once
// The files of a start-up run, all named after the database file, and the file operations the engine
// relies on: atomic replacement of a small text file, removal of a database with its sidecars, and the
// UTC time texts the migration artefacts carry.
//
//   <db>.migration.lock                        data     the lock (migration_lock.h)
//   <db>.migration.lock.stale.<32 hex>         data     a dead owner's lock while it is taken over
//   <db>.migration-journal.json                data     the journal (migration_journal.h)
//   .<db>.migration-journal.json.<32 hex>.tmp  data     temporary file of an atomic journal write
//   <db>.migration-working.db                  data     the working copy
//   app.pre-migration-v<N>-to-v5-<stamp>-<8 hex>.db  backups  the pre-migration backup
// where <db> is the database's file name (app.db) and the hex digits come from a random version 4 UUID.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorvas::migration_detail {

struct MigrationPaths {
  std::filesystem::path database;
  std::filesystem::path lock;
  std::filesystem::path journal;
  std::filesystem::path working_copy;

  // The paths beside `database`, which must be absolute.
  static MigrationPaths for_database(const std::filesystem::path& database);
};

// "app.pre-migration-v<source>-to-v5-<compact UTC stamp>-<first 8 hex digits of a UUID>.db".
std::string pre_migration_backup_name(int source_version, std::chrono::system_clock::time_point now);

// Whether `file_name` matches "app.pre-migration-v*-to-v*.db" (the names backup retention manages).
bool is_pre_migration_backup_name(std::string_view file_name);

// ISO 8601 UTC to the second with a trailing Z: "2026-01-31T14:25:01Z".
std::string utc_iso_text(std::chrono::system_clock::time_point time);
// The compact form of backup names: "20260901T081530Z".
std::string utc_compact_stamp(std::chrono::system_clock::time_point time);

// Replaces `path` by a file holding `content`: written to ".<name>.<32 hex>.tmp" in the same folder,
// flushed to disk, renamed over `path`, and the folder flushed. The temporary file never outlives the
// call. Throws std::filesystem::filesystem_error.
void atomic_write_file(const std::filesystem::path& path, std::string_view content);

// Removes `database` and its "-wal", "-shm" and "-journal" sidecars where present. Throws
// std::filesystem::filesystem_error when one exists and cannot be removed.
void remove_database_files(const std::filesystem::path& database);
void remove_sidecar_files(const std::filesystem::path& database);

// Renames `from` onto `to` in one atomic replacement and flushes the folder. Same folder only.
void atomic_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to a new file `to`, contents and access / modification times.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads the whole file; false when it cannot be opened.
bool read_whole_file(const std::filesystem::path& path, std::string& content);

}  // namespace dorvas::migration_detail
