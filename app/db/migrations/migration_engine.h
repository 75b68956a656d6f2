#pragma once
// The schema engine: brings the one database file to the current schema (CURRENT_SCHEMA_VERSION) before
// anything else uses it, and inspects a file's schema state without changing it.
//
// A run never half-changes the database: all creation and migration work happens in a working copy
// beside it, an older file is first copied to a verified backup, the result is validated against the
// schema description and checked for lost rows, and only then replaces the database in one atomic
// rename. Until that rename the database file is untouched (a WAL checkpoint before a migration only
// folds the write-ahead log into it). The run holds a lock file, and a journal records how far it got so
// that the next run can clean up after a crash.
//
// Threads: one run at a time per database (the lock refuses a second one, in this process too). No
// connection to the database may be open while a run is under way: close the pool first.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_plan.h"

namespace dorvas {

// Creates, validates or migrates the database at `database_path`; pre-migration backups go to
// `backups_dir`. Both folders are created when missing. In order, under the lock:
//   - a transaction that a killed writer left in the database's rollback journal is rolled back by
//     SQLite (a read through a read-write connection; without such a journal nothing is written);
//   - an interrupted earlier run is recovered from its journal;
//   - a missing or 0-byte file becomes a new database at the current version;
//   - a current database is only validated (read-only, so it stays byte for byte as it was);
//   - versions 1 to 4 are migrated with the steps of registered_migrations().
// Returns the path of the pre-migration backup when it migrated, else nullopt.
// Throws DatabaseMigrationError for every failure it recognises (version-detection refusals carry
// UNSUPPORTED_SCHEMA_MESSAGE, the rest MIGRATION_ERROR_MESSAGE); other
// errors of SQLite or the file system pass through. After any failure the database file is as it was
// before the run, and a migration's backup stays in `backups_dir`.
std::optional<std::filesystem::path> initialize_database(const std::filesystem::path& database_path,
                                                         const std::filesystem::path& backups_dir);

// The same with an explicit migration table (tests run the older-version path with steps of their own).
// REQUIRES: `migrations` ordered, each source version the previous one's target, the last target
// CURRENT_SCHEMA_VERSION.
std::optional<std::filesystem::path> initialize_database(const std::filesystem::path& database_path,
                                                         const std::filesystem::path& backups_dir,
                                                         std::span<const Migration> migrations);

// The schema state of a database file, as the inspection command prints it.
struct SchemaInspection {
  std::optional<int> version;  // nullopt when it cannot be determined
  std::string state;           // the journal's state; "none" without a journal, "invalid" if unreadable
  bool supported = false;      // version from MINIMUM_SUPPORTED_SCHEMA_VERSION to CURRENT_SCHEMA_VERSION
  std::string integrity;       // "ok", "failed", "empty" (missing or 0-byte file) or "unknown"
  std::vector<std::string> pending_migration_ids;
  // The triggers, views, tables and indexes this system never creates ("trigger <name>"), whatever their
  // names; see foreign_schema_objects.
  std::vector<std::string> foreign_objects;
};

// Reads the state of `database_path` and its journal; opens the file read-only and changes nothing.
// A missing or 0-byte file: version 0, supported, integrity "empty", all five ids pending. A file whose
// version cannot be determined (also one SQLite cannot read as a database): version nullopt, not
// supported, integrity "unknown", nothing pending. Otherwise pending lists the migrations whose target
// version is above the file's. Never throws for the file's content; throws std::bad_alloc only.
SchemaInspection inspect_database(const std::filesystem::path& database_path);

}  // namespace dorvas
