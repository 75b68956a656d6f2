#include "app/db/migrations/schema_validation.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/core/logging.h"
#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_sqlite.h"
#include "app/db/migrations/schema_introspection.h"
#include "app/db/migrations/schema_version_detection.h"
#include "app/db/sqlite_statement.h"
#include "app/models/schema.h"

namespace dorvas::migration_detail {

namespace {

constexpr std::array<std::string_view, 5> kReadableTables = {"app_settings", "school_year_workspaces",
                                                             "timetable_workspaces", "timetable_lesson_cards",
                                                             "timetable_placements"};

// The tables whose dangling rows the foreign-key reconciliation deletes (category
// "delete_regenerable_child"), so a migration may leave them with fewer rows.
constexpr std::array<std::string_view, 7> kRowPreservationExempt = {
    "target_memberships",    "parallel_block_items",     "student_source_links",       "timetable_placements",
    "employee_source_links", "entity_merge_suggestions", "schedule_target_class_links"};

// The schema table that exists only from version 5 on.
constexpr std::string_view kVersionFiveTable = "institution_sites";

[[noreturn]] void fail(const char* category, std::string_view detail) {
  module_logger("migrations")->warn("schema validation failed: {} ({})", category, detail);
  throw DatabaseMigrationError(category);
}

void validate_table(Connection& connection, const TableDef& table, bool check_foreign_keys) {
  const std::vector<std::string> columns = table_columns(connection, table.name);
  for (const ColumnDef& column : table.columns) {
    if (!contains_name(columns, column.name))
      fail("required_columns_missing", table.name + "." + column.name);
  }
  if (check_foreign_keys && database_foreign_keys(connection, table.name) != schema_foreign_keys(table)) {
    fail("foreign_key_contract_mismatch", table.name);
  }
  const std::vector<IndexInfo> indexes = table_index_list(connection, table.name);
  for (const IndexDef& required : table_indexes(table)) {
    const bool found = std::any_of(indexes.begin(), indexes.end(),
                                   [&](const IndexInfo& index) { return index.name == required.name; });
    if (!found) fail("required_indexes_missing", required.name);
  }
  for (const UniqueConstraintDef& unique : table.unique_constraints) {
    const bool found = std::any_of(indexes.begin(), indexes.end(), [&](const IndexInfo& index) {
      return index.unique && index.columns == unique.columns;
    });
    if (!found) fail("required_unique_constraint_missing", unique.name);
  }
}

void validate(Connection& connection, int expected_version, ForeignKeyChecks foreign_key_checks,
              std::span<const MigrationRecord> history, IntegrityCheck integrity) {
  if (integrity == IntegrityCheck::run && !integrity_ok(connection)) {
    fail("integrity_check_failed", "integrity_check");
  }
  const int version = detect_schema_version(connection, history);
  if (version != expected_version) {
    fail("schema_version_mismatch", std::to_string(version) + " != " + std::to_string(expected_version));
  }

  const bool check_foreign_keys = expected_version >= 4 || foreign_key_checks == ForeignKeyChecks::demanded;
  if (check_foreign_keys) {
    if (foreign_keys_setting(connection) != 1) fail("foreign_key_enforcement_disabled", "");
    StatementHandle violations(connection, "PRAGMA foreign_key_check");
    if (violations.step())
      fail("foreign_key_violations_remain", text_value(read_column(violations.get(), 0)));
  }

  std::vector<const TableDef*> tables;
  for (const TableDef& table : schema_tables()) {
    if (expected_version < CURRENT_SCHEMA_VERSION && table.name == kVersionFiveTable) continue;
    tables.push_back(&table);
  }
  const std::vector<std::string> present = user_tables(connection);
  if (!contains_name(present, SCHEMA_MIGRATIONS_TABLE))
    fail("required_tables_missing", SCHEMA_MIGRATIONS_TABLE);
  for (const TableDef* table : tables) {
    if (!contains_name(present, table->name)) fail("required_tables_missing", table->name);
  }
  if (const std::vector<std::string> foreign = foreign_schema_objects(connection); !foreign.empty()) {
    fail("unexpected_schema_objects", foreign.front());
  }
  for (const TableDef* table : tables) validate_table(connection, *table, check_foreign_keys);

  for (std::string_view table : kReadableTables) {
    StatementHandle row(connection, "SELECT * FROM " + quote_identifier(table) + " LIMIT 1");
    row.step();
  }
}

}  // namespace

std::vector<std::string> foreign_schema_objects(Connection& connection) {
  std::vector<std::string> foreign;
  StatementHandle objects(connection,
                          "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view', 'trigger') "
                          "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
  while (objects.step()) {
    const std::string type = text_value(read_column(objects.get(), 0));
    const std::string name = text_value(read_column(objects.get(), 1));
    if (type == "table" && (name == SCHEMA_MIGRATIONS_TABLE || find_table(name) != nullptr)) continue;
    foreign.push_back(type + " " + name);
  }
  return foreign;
}

void validate_schema(Connection& connection, int expected_version, ForeignKeyChecks foreign_key_checks,
                     std::span<const MigrationRecord> history, IntegrityCheck integrity) {
  try {
    validate(connection, expected_version, foreign_key_checks, history, integrity);
  } catch (const DatabaseError& error) {
    fail("sqlite_validation_failed", error.what());
  }
}

void validate_database_file(const std::filesystem::path& database, int expected_version,
                            ForeignKeyChecks foreign_key_checks, std::span<const MigrationRecord> history) {
  std::optional<Connection> connection;
  try {
    connection.emplace(sqlite_connection(database, ReadOnly::yes, EnforceForeignKeys::yes));
  } catch (const DatabaseError& error) {
    fail("sqlite_validation_failed", error.what());
  } catch (const ForeignKeyEnforcementError& error) {
    fail("sqlite_validation_failed", error.code().c_str());
  }
  validate_schema(*connection, expected_version, foreign_key_checks, history);
}

void check_row_preservation(const RowCounts& before, Connection& after) {
  const RowCounts now = count_rows(after);
  for (const auto& [table, count] : before) {
    if (std::find(kRowPreservationExempt.begin(), kRowPreservationExempt.end(), table) !=
        kRowPreservationExempt.end()) {
      continue;
    }
    const auto found = now.find(table);
    const std::int64_t remaining = found == now.end() ? 0 : found->second;
    if (remaining < count) {
      module_logger("migrations")
          ->warn("row preservation failed: {} had {} rows, now {}", table, count, remaining);
      throw DatabaseMigrationError("row_preservation_failed");
    }
  }
}

}  // namespace dorvas::migration_detail
