#pragma once
// Validation of a database against the schema description, and the row-preservation check of a
// migration. Both only read.

#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/db/migrations/migration_plan.h"
#include "app/db/migrations/schema_introspection.h"

namespace dorvas::migration_detail {

enum class ForeignKeyChecks {
  by_version,  // from version 4 on
  demanded,    // whatever the version (after the foreign-key reconciliation step)
};

// PRAGMA foreign_key_check read ahead on the state the validation reads (integrity_check.h reads it beside
// the check's parts): the table of its first row, or the error SQLite threw instead. Unless `read`, the
// validation runs the pragma itself.
struct ForeignKeyCheckRead {
  bool read = false;
  std::optional<std::string> violation;
  std::exception_ptr error;
};

enum class IntegrityCheck {
  run,
  already_passed,  // the caller ran it on this connection inside the same read transaction
};

// Checks, in this order, and throws DatabaseMigrationError with the first failing category:
//  1. integrity check "ok" (integrity_check_failed);
//  2. detected version == expected_version (schema_version_mismatch; a detection refusal passes as is);
//  3. with foreign-key checks: PRAGMA foreign_keys reads 1 (foreign_key_enforcement_disabled) and
//     foreign_key_check finds nothing (foreign_key_violations_remain; `foreign_keys`, when read, stands for
//     the pragma);
//  4. every schema table (institution_sites only from version 5) and schema_migrations exists
//     (required_tables_missing), and nothing else does: no trigger, no view, no other table and no index
//     the schema does not declare, whatever their names (unexpected_schema_objects; see
//     foreign_schema_objects);
//  5. per table in schema order: every schema column exists (required_columns_missing); with foreign-key
//     checks the foreign-key set equals the schema's exactly (foreign_key_contract_mismatch); every
//     named index exists by name (required_indexes_missing); every unique constraint has a unique
//     index on exactly its columns in order (required_unique_constraint_missing);
//  6. a row can be read from app_settings, school_year_workspaces, timetable_workspaces,
//     timetable_lesson_cards and timetable_placements.
// Extra columns are accepted: they cannot run anything or stand in for our data. A library error becomes
// sqlite_validation_failed. REQUIRES: `connection` was opened with foreign-key enforcement on.
void validate_schema(Connection& connection, int expected_version, ForeignKeyChecks foreign_key_checks,
                     std::span<const MigrationRecord> history, IntegrityCheck integrity = IntegrityCheck::run,
                     const ForeignKeyCheckRead* foreign_keys = nullptr);

// The objects of the database's schema that this system never creates, as "<type> <name>" in the order
// SQLite lists them: every row of sqlite_master, whatever its name, except our tables (the schema tables
// and schema_migrations), the indexes the schema description declares on them, the automatic indexes of
// their PRIMARY KEY and UNIQUE constraints (sqlite_autoindex_<table>_<n>) and SQLite's own tables
// (sqlite_sequence, sqlite_stat1 to sqlite_stat4). So every trigger (it would run hidden statements on our
// writes), every view, every virtual or other table and every other index is listed. Throws DatabaseError.
std::vector<std::string> foreign_schema_objects(Connection& connection);

// validate_schema on a read-only connection to `database` (enforcement on); a failure to open it, or to
// switch enforcement on (ForeignKeyEnforcementError), is sqlite_validation_failed. Leaves the file byte for
// byte as it was.
void validate_database_file(const std::filesystem::path& database, int expected_version,
                            ForeignKeyChecks foreign_key_checks, std::span<const MigrationRecord> history);

// Every table counted in `before` must have at least as many rows on `after` (a missing table counts 0),
// except the seven tables whose dangling rows the foreign-key reconciliation may delete. Throws
// DatabaseMigrationError "row_preservation_failed".
void check_row_preservation(const RowCounts& before, Connection& after);

}  // namespace dorvas::migration_detail
