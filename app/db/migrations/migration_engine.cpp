#include "app/db/migrations/migration_engine.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "app/core/logging.h"
#include "app/db/engine.h"
#include "app/db/migrations/integrity_check.h"
#include "app/db/migrations/migration_files.h"
#include "app/db/migrations/migration_journal.h"
#include "app/db/migrations/migration_lock.h"
#include "app/db/migrations/migration_sqlite.h"
#include "app/db/migrations/schema_introspection.h"
#include "app/db/migrations/schema_validation.h"
#include "app/db/migrations/schema_version_detection.h"
#include "app/models/schema.h"

namespace dorvas {

namespace fs = std::filesystem;
using namespace migration_detail;

namespace {

constexpr const char* kCreateSchemaMigrations =
    "CREATE TABLE IF NOT EXISTS \"schema_migrations\" (\n"
    "  \"migration_id\" TEXT NOT NULL PRIMARY KEY,\n"
    "  \"schema_version\" INTEGER NOT NULL UNIQUE,\n"
    "  \"checksum\" TEXT NOT NULL,\n"
    "  \"applied_at_utc\" TEXT NOT NULL\n"
    ")";

// How many pre-migration backups survive besides the one just made.
constexpr std::size_t kKeptPreMigrationBackups = 3;

std::shared_ptr<spdlog::logger> logger() { return module_logger("migrations"); }

struct Run {
  MigrationPaths paths;
  fs::path backups_dir;
  std::span<const Migration> migrations;
  std::vector<MigrationRecord> history;
};

bool missing_or_empty(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (!fs::exists(status)) return true;
  return fs::is_regular_file(status) && fs::file_size(path, error) == 0 && !error;
}

void record(Connection& connection, const MigrationRecord& entry) {
  connection.execute(
      "INSERT INTO \"schema_migrations\" (migration_id, schema_version, checksum, applied_at_utc) "
      "VALUES (?, ?, ?, ?)",
      {entry.migration_id, std::int64_t{entry.schema_version}, entry.checksum,
       utc_iso_text(std::chrono::system_clock::now())});
}

// The working copy of a new database: every schema table with its indexes and constraints, the
// bookkeeping table and the whole expected history, in one transaction.
void build_new_database(const fs::path& working_copy, const std::vector<MigrationRecord>& history) {
  Connection connection = sqlite_connection(working_copy, ReadOnly::no, EnforceForeignKeys::no);
  connection.execute_script("BEGIN");
  for (const TableDef& table : schema_tables()) {
    for (const std::string& statement : table_ddl(table)) connection.execute_script(statement);
  }
  connection.execute_script(kCreateSchemaMigrations);
  for (const MigrationRecord& entry : history) record(connection, entry);
  connection.execute_script("COMMIT");
}

// Replaces the database by the validated working copy.
void activate(const MigrationPaths& paths) {
  remove_sidecar_files(paths.database);
  atomic_rename(paths.working_copy, paths.database);
}

void create_new_database(const Run& run) {
  remove_database_files(run.paths.working_copy);
  MigrationJournal journal(run.paths.journal, 0);
  journal.write("started");
  try {
    build_new_database(run.paths.working_copy, run.history);
    journal.write("working_created");
    validate_database_file(run.paths.working_copy, CURRENT_SCHEMA_VERSION, ForeignKeyChecks::by_version,
                           run.history);
    journal.write("validated");
    journal.write("activating");
    activate(run.paths);
    journal.write("activated");
    validate_database_file(run.paths.database, CURRENT_SCHEMA_VERSION, ForeignKeyChecks::by_version,
                           run.history);
  } catch (...) {
    journal.record_failure(std::current_exception());
    throw;
  }
  journal.remove();
  logger()->info("created a new database at schema version {}", CURRENT_SCHEMA_VERSION);
}

// Fails with source_integrity_failed, carrying the check's first findings, unless the check says "ok".
// With `helpers`, the check's parts are read side by side, and the foreign-key check beside them into
// `foreign_keys` (integrity_check.h).
void check_source_integrity(Connection& connection, const fs::path& database = {}, unsigned helpers = 0,
                            ForeignKeyCheckRead* foreign_keys = nullptr) {
  const std::vector<std::string> rows = integrity_check_rows(connection, database, helpers, foreign_keys);
  if (rows.size() == 1 && rows.front() == "ok") return;
  std::string findings;
  for (std::size_t i = 0; i < rows.size() && i < 3; ++i) findings += (i == 0 ? "" : "; ") + rows[i];
  logger()->warn("integrity check failed: {}", findings);
  throw DatabaseMigrationError("source_integrity_failed", findings);
}

// Folds a write-ahead log into the database and checks it once more; afterwards no sidecar remains.
void checkpoint(const fs::path& database) {
  {
    Connection connection = sqlite_connection(database, ReadOnly::no, EnforceForeignKeys::no);
    // Columns: busy, log frames, checkpointed frames.
    const std::vector<Row> result = connection.query("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!result.empty() && int_value(result.front().at(0)) != 0) {
      throw DatabaseMigrationError("database_checkpoint_busy");
    }
    check_source_integrity(connection);
  }
  remove_sidecar_files(database);
}

void apply_pending_migrations(const Run& run, int source_version) {
  const fs::path& working = run.paths.working_copy;
  {
    Connection connection = sqlite_connection(working, ReadOnly::no, EnforceForeignKeys::no);
    connection.execute_script("BEGIN");
    const std::vector<std::string> present = user_tables(connection);
    for (const TableDef& table : schema_tables()) {
      if (std::find(present.begin(), present.end(), table.name) != present.end()) continue;
      for (const std::string& statement : table_ddl(table)) connection.execute_script(statement);
    }
    connection.execute_script(kCreateSchemaMigrations);
    if (source_version == 1 && query_int(connection, "SELECT count(*) FROM \"schema_migrations\"") == 0) {
      record(connection, run.history.front());
    }
    connection.execute_script("COMMIT");
  }

  // The steps' engine; its connections are closed after every step and whatever happens.
  const std::shared_ptr<Engine> engine = create_sqlite_engine(working, EnforceForeignKeys::no);
  struct DisposeEngine {
    Engine& engine;
    ~DisposeEngine() { engine.dispose(); }
  } dispose_engine{*engine};

  int reached = source_version;
  for (const Migration& migration : run.migrations) {
    if (migration.target_version <= source_version) continue;
    if (migration.source_version != reached) throw DatabaseMigrationError("migration_sequence_gap");
    if (!migration.step) {
      logger()->error("migration {} has no implementation in this build", migration.migration_id);
      throw DatabaseMigrationError("migration_step_unavailable");
    }
    migration.step(MigrationStepContext{working, engine});
    engine->dispose();
    if (migration.validate_foreign_keys_before_recording) {
      validate_database_file(working, migration.source_version, ForeignKeyChecks::demanded, run.history);
    }
    {
      Connection connection =
          sqlite_connection(working, ReadOnly::no,
                            migration.target_version >= 4 ? EnforceForeignKeys::yes : EnforceForeignKeys::no);
      record(connection,
             MigrationRecord{migration.migration_id, migration.target_version, migration.checksum()});
    }
    reached = migration.target_version;
    logger()->info("applied migration {}", migration.migration_id);
  }
}

void check_rows_and_validate(const fs::path& database, const RowCounts& before, const Run& run) {
  validate_database_file(database, CURRENT_SCHEMA_VERSION, ForeignKeyChecks::by_version, run.history);
  Connection connection = sqlite_connection(database, ReadOnly::yes, EnforceForeignKeys::no);
  check_row_preservation(before, connection);
}

// Keeps the kKeptPreMigrationBackups newest pre-migration backups (by modification time) and `keep`;
// deletes the others. Other files in the folder are never touched. A backup that cannot be deleted is
// logged and left: the migration itself has succeeded.
void purge_pre_migration_backups(const fs::path& backups_dir, const fs::path& keep) {
  std::vector<std::pair<fs::file_time_type, fs::path>> backups;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(backups_dir, error)) {
    if (!is_pre_migration_backup_name(entry.path().filename().string())) continue;
    std::error_code time_error;
    const fs::file_time_type modified = entry.last_write_time(time_error);
    if (time_error) continue;  // gone meanwhile
    backups.emplace_back(modified, entry.path());
  }
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kKeptPreMigrationBackups; i < backups.size(); ++i) {
    if (backups[i].second == keep) continue;
    std::error_code remove_error;
    fs::remove(backups[i].second, remove_error);
    if (remove_error) {
      logger()->warn("could not delete old pre-migration backup {}: {}", backups[i].second.string(),
                     remove_error.message());
    }
  }
}

fs::path migrate(const Run& run, int source_version) {
  checkpoint(run.paths.database);
  RowCounts before;
  {
    Connection connection = sqlite_connection(run.paths.database, ReadOnly::yes, EnforceForeignKeys::no);
    before = count_rows(connection);
  }

  const fs::path backup =
      run.backups_dir / pre_migration_backup_name(source_version, std::chrono::system_clock::now());
  MigrationJournal journal(run.paths.journal, source_version);
  journal.write("started");
  try {
    {
      Connection source = sqlite_connection(run.paths.database, ReadOnly::yes, EnforceForeignKeys::no);
      online_backup(source, backup);
    }
    {
      Connection copy = sqlite_connection(backup, ReadOnly::yes, EnforceForeignKeys::no);
      if (!integrity_ok(copy)) throw DatabaseMigrationError("backup_integrity_failed");
    }
    journal.write("backup_created");

    remove_database_files(run.paths.working_copy);
    copy_file_with_times(backup, run.paths.working_copy);
    journal.write("working_created");
    journal.write("migrating");
    apply_pending_migrations(run, source_version);
    check_rows_and_validate(run.paths.working_copy, before, run);
    journal.write("validated");

    journal.write("activating");
    activate(run.paths);
    journal.write("activated");
    check_rows_and_validate(run.paths.database, before, run);
  } catch (...) {
    journal.record_failure(std::current_exception());
    throw;
  }
  journal.remove();
  purge_pre_migration_backups(run.backups_dir, backup);
  logger()->info("migrated the database from schema version {} to {}; backup {}", source_version,
                 CURRENT_SCHEMA_VERSION, backup.string());
  return backup;
}

// A writer killed inside a transaction leaves a hot rollback journal beside the database (in WAL mode, a
// log that must be replayed), and only a connection that may write can roll it back: every read-only one
// fails with "attempt to write a readonly database". So the start first reads the schema through a
// read-write connection, which lets SQLite's own recovery undo the interrupted transaction whole and keep
// every earlier commit. Without such a journal or log there is nothing to undo, and the connection, which
// would read the whole schema for nothing, is not opened. A file SQLite cannot read as a database is left
// to the checks that follow, which refuse it with their own category.
void roll_back_interrupted_write(const fs::path& database) {
  std::error_code error;
  if (!fs::is_regular_file(database, error) || fs::file_size(database, error) == 0 || error) return;
  const fs::path journal(database.string() + "-journal");
  const bool journal_before = fs::exists(journal, error);
  const bool journal_unknown = static_cast<bool>(error);
  const bool log_before = fs::exists(fs::path(database.string() + "-wal"), error);
  if (!journal_before && !log_before && !journal_unknown && !error) return;
  try {
    Connection connection = sqlite_connection(database, ReadOnly::no, EnforceForeignKeys::no);
    query_int(connection, "SELECT count(*) FROM sqlite_master");
  } catch (const DatabaseError& failure) {
    if (!is_unreadable_database(failure)) throw;
    return;
  }
  if (journal_before && !fs::exists(journal, error)) {
    logger()->warn("rolled back a transaction that a stopped writer left unfinished in {}",
                   database.string());
  }
}

void recover_interrupted_run(const Run& run) {
  const std::optional<JournalContent> journal = read_journal(run.paths.journal);
  if (!journal) return;
  logger()->warn("recovering an interrupted schema run (journal state {})", journal->state);

  if (!fs::exists(run.paths.database)) {
    static constexpr std::string_view kNewDatabaseStates[] = {"failed", "started", "working_created",
                                                              "validated", "activating"};
    const bool new_database_run = journal->source_version == 0 &&
                                  std::find(std::begin(kNewDatabaseStates), std::end(kNewDatabaseStates),
                                            journal->state) != std::end(kNewDatabaseStates);
    if (!new_database_run) throw DatabaseMigrationError("active_database_missing_during_recovery");
    remove_database_files(run.paths.working_copy);
    fs::remove(run.paths.journal);
    return;
  }

  int version = 0;
  try {
    Connection connection = sqlite_connection(run.paths.database, ReadOnly::yes, EnforceForeignKeys::no);
    version = detect_schema_version(connection, run.history);
  } catch (const std::exception& error) {
    logger()->warn("version detection failed during recovery: {}", error.what());
    throw DatabaseMigrationError("active_database_ambiguous_during_recovery");
  }
  if ((journal->state == "activated" || journal->state == "activating") &&
      version == CURRENT_SCHEMA_VERSION) {
    // The swap happened before the crash.
    validate_database_file(run.paths.database, CURRENT_SCHEMA_VERSION, ForeignKeyChecks::by_version,
                           run.history);
  }
  // Otherwise the database is still the old one and this run starts over from it.
  remove_database_files(run.paths.working_copy);
  fs::remove(run.paths.journal);
}

}  // namespace

std::optional<fs::path> initialize_database(const fs::path& database_path, const fs::path& backups_dir) {
  return initialize_database(database_path, backups_dir, registered_migrations());
}

std::optional<fs::path> initialize_database(const fs::path& database_path, const fs::path& backups_dir,
                                            std::span<const Migration> migrations) {
  Run run{MigrationPaths::for_database(fs::absolute(database_path)), fs::absolute(backups_dir), migrations,
          expected_history(migrations)};
  fs::create_directories(run.paths.database.parent_path());
  fs::create_directories(run.backups_dir);

  MigrationLock lock(run.paths.lock);
  roll_back_interrupted_write(run.paths.database);
  recover_interrupted_run(run);

  if (missing_or_empty(run.paths.database)) {
    create_new_database(run);
    return std::nullopt;
  }

  int version = 0;
  try {
    Connection connection = sqlite_connection(run.paths.database, ReadOnly::yes, EnforceForeignKeys::yes);
    // The integrity and foreign-key checks read every page of the file. Mapped, SQLite reads the pages in
    // place instead of copying each through a read call: at a large school (13.5 MB) the checks took
    // about 40 % less. The connection is read-only and lives only for these checks.
    connection.execute_script("PRAGMA mmap_size=1073741824");
    // One read transaction: the validation of a current database sees the state just checked, so the
    // integrity check (the bulk of a start's cost) runs once.
    connection.execute_script("BEGIN");
    std::error_code size_error;
    const std::uintmax_t file_bytes = fs::file_size(run.paths.database, size_error);
    // A check in parts reads the foreign-key check beside it, for the validation of a current database.
    ForeignKeyCheckRead foreign_keys;
    check_source_integrity(
        connection, run.paths.database,
        size_error ? 0 : integrity_check_helpers(file_bytes, std::thread::hardware_concurrency()),
        &foreign_keys);
    version = detect_schema_version(connection, run.history);
    if (version == CURRENT_SCHEMA_VERSION) {
      validate_schema(connection, CURRENT_SCHEMA_VERSION, ForeignKeyChecks::by_version, run.history,
                      IntegrityCheck::already_passed, &foreign_keys);
      return std::nullopt;
    }
  } catch (const DatabaseError& error) {
    // A file that SQLite cannot read as a database fails the check like a damaged one; other library
    // errors (locked, unreadable, ...) pass through.
    if (!is_unreadable_database(error)) throw;
    logger()->warn("integrity check failed: {}", error.what());
    throw DatabaseMigrationError("source_integrity_failed", error.what());
  }
  if (version < MINIMUM_SUPPORTED_SCHEMA_VERSION || version >= CURRENT_SCHEMA_VERSION) {
    throw DatabaseMigrationError("unsupported_schema");
  }
  return migrate(run, version);
}

SchemaInspection inspect_database(const fs::path& database_path) {
  const MigrationPaths paths = MigrationPaths::for_database(fs::absolute(database_path));
  const std::vector<MigrationRecord> history = expected_history(registered_migrations());
  SchemaInspection inspection;
  try {
    const std::optional<JournalContent> journal = read_journal(paths.journal);
    inspection.state = journal ? journal->state : "none";
  } catch (const std::exception&) {
    inspection.state = "invalid";
  }

  if (missing_or_empty(paths.database)) {
    inspection.version = 0;
    inspection.supported = true;
    inspection.integrity = "empty";
    for (const MigrationRecord& entry : history)
      inspection.pending_migration_ids.push_back(entry.migration_id);
    return inspection;
  }
  try {
    Connection connection = sqlite_connection(paths.database, ReadOnly::yes, EnforceForeignKeys::no);
    const std::string integrity = integrity_ok(connection) ? "ok" : "failed";
    const int version = detect_schema_version(connection, history);
    inspection.version = version;
    inspection.integrity = integrity;
    inspection.supported = version >= MINIMUM_SUPPORTED_SCHEMA_VERSION && version <= CURRENT_SCHEMA_VERSION;
    inspection.foreign_objects = foreign_schema_objects(connection);
    for (const Migration& migration : registered_migrations()) {
      if (migration.target_version > version)
        inspection.pending_migration_ids.push_back(migration.migration_id);
    }
  } catch (const std::exception&) {
    inspection.version.reset();
    inspection.supported = false;
    inspection.integrity = "unknown";
    inspection.pending_migration_ids.clear();
    inspection.foreign_objects.clear();
  }
  return inspection;
}

}  // namespace dorvas
