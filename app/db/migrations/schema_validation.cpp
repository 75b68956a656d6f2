#include "app/db/migrations/schema_validation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <variant>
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

// The tables SQLite makes for itself: the AUTOINCREMENT counters and the statistics of ANALYZE.
constexpr std::array<std::string_view, 5> kSqliteOwnTables = {"sqlite_sequence", "sqlite_stat1",
                                                              "sqlite_stat2", "sqlite_stat3", "sqlite_stat4"};

// The name SQLite gives the index behind a PRIMARY KEY or UNIQUE constraint: this prefix, the table's
// name, "_" and a number.
constexpr std::string_view kAutomaticIndexPrefix = "sqlite_autoindex_";

// One row of sqlite_master; `sql` is nullopt for an automatic index.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;
};

// Whether `sql` begins with `head`, ignoring the case of its letters. SQLite writes the CREATE statements
// it stores in upper case, but a row written by hand need not be.
bool sql_begins_with(std::string_view sql, std::string_view head) {
  return sql.size() >= head.size() && std::equal(head.begin(), head.end(), sql.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool is_own_table_name(std::string_view name) {
  return name == SCHEMA_MIGRATIONS_TABLE || find_table(name) != nullptr;
}

bool is_declared_index(std::string_view table, std::string_view name) {
  const TableDef* definition = find_table(table);
  if (definition == nullptr) return false;
  const std::vector<IndexDef> indexes = table_indexes(*definition);
  return std::any_of(indexes.begin(), indexes.end(),
                     [&](const IndexDef& index) { return index.name == name; });
}

bool is_automatic_index_name(std::string_view name, std::string_view table) {
  const std::string head = std::string(kAutomaticIndexPrefix) + std::string(table) + "_";
  if (name.size() <= head.size() || name.substr(0, head.size()) != head) return false;
  const std::string_view number = name.substr(head.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Our tables (a real table, never a virtual one), SQLite's own tables, the indexes the schema description
// declares on our tables, and the automatic indexes of our tables' constraints. SQLite keeps no statement
// for an automatic index, and refuses to load a schema whose statement-less index belongs to no
// constraint, so a forged one under that name is told apart by its statement.
bool is_own_schema_object(const SchemaObject& object) {
  if (object.type == "table") {
    const bool known =
        is_own_table_name(object.name) ||
        std::find(kSqliteOwnTables.begin(), kSqliteOwnTables.end(), object.name) != kSqliteOwnTables.end();
    return known && object.table == object.name && object.sql &&
           sql_begins_with(*object.sql, "CREATE TABLE ");
  }
  if (object.type == "index" && is_own_table_name(object.table)) {
    if (!object.sql) return is_automatic_index_name(object.name, object.table);
    return is_declared_index(object.table, object.name) &&
           (sql_begins_with(*object.sql, "CREATE INDEX ") ||
            sql_begins_with(*object.sql, "CREATE UNIQUE INDEX "));
  }
  return false;  // a trigger, a view, or a row of any other kind
}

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
              std::span<const MigrationRecord> history, IntegrityCheck integrity,
              const ForeignKeyCheckRead* foreign_keys) {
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
    if (foreign_keys != nullptr && foreign_keys->read) {
      if (foreign_keys->error) std::rethrow_exception(foreign_keys->error);
      if (foreign_keys->violation) fail("foreign_key_violations_remain", *foreign_keys->violation);
    } else {
      StatementHandle violations(connection, "PRAGMA foreign_key_check");
      if (violations.step())
        fail("foreign_key_violations_remain", text_value(read_column(violations.get(), 0)));
    }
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
  // Every row, whatever its name: with PRAGMA writable_schema a trigger or view can be written under a
  // name beginning with "sqlite_", which SQLite itself would never let a statement create.
  StatementHandle objects(connection, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  while (objects.step()) {
    const Value sql = read_column(objects.get(), 3);
    const SchemaObject object{
        text_value(read_column(objects.get(), 0)), text_value(read_column(objects.get(), 1)),
        text_value(read_column(objects.get(), 2)),
        std::holds_alternative<std::monostate>(sql) ? std::nullopt : std::optional(text_value(sql))};
    if (!is_own_schema_object(object)) foreign.push_back(object.type + " " + object.name);
  }
  return foreign;
}

void validate_schema(Connection& connection, int expected_version, ForeignKeyChecks foreign_key_checks,
                     std::span<const MigrationRecord> history, IntegrityCheck integrity,
                     const ForeignKeyCheckRead* foreign_keys) {
  try {
    validate(connection, expected_version, foreign_key_checks, history, integrity, foreign_keys);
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
