/*
 * Works out a database's schema version in stages: no user tables gives 0, a migration table with
 * rows is judged by those rows, and otherwise the tables and columns themselves are matched with
 * the schema description. The table list is read once and serves both the choice and the
 * recognition. The outcome is a version number or a DatabaseMigrationError category, which the
 * schema validation relies on when it compares versions.
 */
#include "app/db/migrations/schema_version_detection.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_sqlite.h"
#include "app/db/migrations/retrofit_columns.h"
#include "app/db/migrations/schema_introspection.h"
#include "app/db/sqlite_statement.h"
#include "app/models/schema.h"

namespace dorvas::migration_detail {

namespace {

std::vector<MigrationRecord> read_history(Connection& connection) {
  std::vector<MigrationRecord> rows;
  try {
    // Read through the statement itself: a text and a blob are different storage classes here.
    StatementHandle statement(connection, "SELECT migration_id, schema_version, checksum FROM " +
                                              quote_identifier(SCHEMA_MIGRATIONS_TABLE) +
                                              " ORDER BY schema_version");
    sqlite3_stmt* row = statement.get();
    while (statement.step()) {
      // SQLite converts a mismatched value silently, so text in the version column could read as
      // 0; the storage classes are therefore checked before a value is fetched.
      if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 1) != SQLITE_INTEGER ||
          sqlite3_column_type(row, 2) != SQLITE_TEXT) {
        throw DatabaseMigrationError("invalid_migration_metadata");
      }
      const std::int64_t version = sqlite3_column_int64(row, 1);
      // Must precede the narrowing cast, which would turn 4294967298 into 2.
      if (version < INT32_MIN || version > INT32_MAX) {
        throw DatabaseMigrationError("invalid_migration_metadata");
      }
      rows.push_back(MigrationRecord{text_value(read_column(row, 0)), static_cast<int>(version),
                                     text_value(read_column(row, 2))});
    }
  } catch (const DatabaseError&) {
    throw DatabaseMigrationError("invalid_migration_metadata");
  }
  return rows;
}

int version_from_history(const std::vector<MigrationRecord>& rows, std::span<const MigrationRecord> history) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // The query sorts by version, so among these integers only a repeat can fail: 1, 2, 2 is
    // refused at the third row.
    if (rows[i].schema_version <= rows[i - 1].schema_version) {
      throw DatabaseMigrationError("duplicate_or_unordered_migrations");
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The length test comes first to keep history[i] in range. Fewer rows than `history` are
    // accepted: two rows that match the first two of three records yield the second row's version.
    if (i >= history.size() || rows[i] != history[i]) {
      throw DatabaseMigrationError(rows[i].schema_version > CURRENT_SCHEMA_VERSION ? "future_schema"
                                                                                   : "unknown_migration");
    }
  }
  return rows.back().schema_version;
}

int recognise_unversioned_schema(Connection& connection, const std::vector<std::string>& tables) {
  for (std::string_view required : MINIMUM_LEGACY_TABLES) {
    if (!contains_name(tables, required)) throw DatabaseMigrationError("unsupported_old_schema");
  }
  // Passing this loop guarantees that the find_table pointers used below are not null.
  for (const std::string& table : tables) {
    if (find_table(table) == nullptr) throw DatabaseMigrationError("ambiguous_unversioned_schema");
  }
  std::vector<std::pair<const TableDef*, std::vector<std::string>>> columns_of;
  for (const std::string& table : tables) {
    const TableDef* def = find_table(table);
    std::vector<std::string> columns = table_columns(connection, table);
    for (const std::string& column : columns) {
      if (def->column(column) == nullptr) throw DatabaseMigrationError("unknown_legacy_columns");
    }
    columns_of.emplace_back(def, std::move(columns));
  }
  // Starts once the columns of all tables are read, so an unknown column in a later table is
  // reported ahead of a missing one in an earlier table. Retrofit columns may be absent because
  // migration 0002 adds them.
  for (const auto& [def, columns] : columns_of) {
    for (const ColumnDef& column : def->columns) {
      if (!contains_name(columns, column.name) && !is_retrofit_column(def->name, column.name)) {
        throw DatabaseMigrationError("unsupported_legacy_shape");
      }
    }
  }
  return 1;
}

}  // namespace

int detect_schema_version(Connection& connection, std::span<const MigrationRecord> history) {
  const std::vector<std::string> tables = user_tables(connection);
  if (tables.empty()) return 0;
  if (contains_name(tables, SCHEMA_MIGRATIONS_TABLE)) {
    const std::vector<MigrationRecord> rows = read_history(connection);
    if (!rows.empty()) return version_from_history(rows, history);
  }
  return recognise_unversioned_schema(connection, tables);
}

}  // namespace dorvas::migration_detail
