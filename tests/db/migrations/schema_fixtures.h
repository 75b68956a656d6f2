#pragma once
// Databases in the shape of every schema version, built from the schema description (no sample files),
// and small helpers to look at the files a start-up run leaves behind.
// Header only: the test folders compile *_test.cpp files alone.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/db/migrations/migration_plan.h"
#include "app/models/schema.h"

namespace dorvas::testing {

namespace fixture_fs = std::filesystem;

// The shape of a fixture database.
struct SchemaFixture {
  // schema_migrations holds the expected records up to this version; 0 means no such table at all.
  int history_version = CURRENT_SCHEMA_VERSION;
  // institution_sites exists only from version 5 on.
  bool with_sites_table = true;
  // Tables left out entirely.
  std::set<std::string> omitted_tables;
  // Changes a table's definition before its DDL is written (drop a column, an index, a constraint).
  std::function<void(TableDef&)> edit;
};

// A database as the given version left it: version 1 without bookkeeping, 2 to 4 without the sites
// table, 5 complete. Every shape has all columns, so a version 1 fixture needs no retrofit.
inline SchemaFixture fixture_at_version(int version) {
  SchemaFixture fixture;
  fixture.history_version = version == 1 ? 0 : version;
  fixture.with_sites_table = version >= 5;
  return fixture;
}

inline const char* kFixtureHistoryTable =
    "CREATE TABLE schema_migrations (migration_id TEXT NOT NULL PRIMARY KEY, schema_version INTEGER NOT "
    "NULL UNIQUE, checksum TEXT NOT NULL, applied_at_utc TEXT NOT NULL)";

inline void build_fixture_database(const fixture_fs::path& path, const SchemaFixture& fixture) {
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  SQLite::Transaction transaction(db);
  for (const TableDef& original : schema_tables()) {
    if (!fixture.with_sites_table && original.name == "institution_sites") continue;
    if (fixture.omitted_tables.count(original.name) != 0) continue;
    TableDef table = original;
    if (fixture.edit) fixture.edit(table);
    for (const std::string& statement : table_ddl(table)) db.exec(statement);
  }
  if (fixture.history_version > 0) {
    db.exec(kFixtureHistoryTable);
    for (const MigrationRecord& record : expected_history(registered_migrations())) {
      if (record.schema_version > fixture.history_version) continue;
      SQLite::Statement insert(db, "INSERT INTO schema_migrations VALUES (?, ?, ?, '2025-09-01T08:00:00Z')");
      insert.bind(1, record.migration_id);
      insert.bind(2, record.schema_version);
      insert.bind(3, record.checksum);
      insert.exec();
    }
  }
  transaction.commit();
}

// Removes `column` from the definition, with its single-column index and the foreign keys on it.
inline void drop_column(TableDef& table, const std::string& column) {
  std::erase_if(table.columns, [&](const ColumnDef& c) { return c.name == column; });
  std::erase_if(table.foreign_keys, [&](const ForeignKeyDef& fk) { return fk.columns.front() == column; });
  std::erase_if(table.indexes, [&](const IndexDef& index) {
    return std::find(index.columns.begin(), index.columns.end(), column) != index.columns.end();
  });
  std::erase_if(table.unique_constraints, [&](const UniqueConstraintDef& unique) {
    return std::find(unique.columns.begin(), unique.columns.end(), column) != unique.columns.end();
  });
}

inline void exec_sql(const fixture_fs::path& path, const std::string& sql) {
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
  db.exec(sql);
}

// A value for a NOT NULL column of `column`'s type; `serial` keeps values of unique columns apart.
inline std::string fixture_literal(const ColumnDef& column, int serial) {
  switch (column.type) {
    case SqlType::Integer:
    case SqlType::Boolean:
      return column.type == SqlType::Boolean ? "0" : std::to_string(serial);
    case SqlType::Float:
      return "1.0";
    case SqlType::Date:
      return "'2026-09-01'";
    case SqlType::DateTime:
      return "'2026-09-01 07:30:00.000000'";
    case SqlType::Varchar:
    case SqlType::Text:
      break;
  }
  return "'v" + std::to_string(serial) + "'";
}

// An INSERT of one row into `table`: the given columns with their SQL literals, every other NOT NULL
// column filled from its type. NOT NULL references must be given.
inline std::string insert_sql(const std::string& table_name, const std::map<std::string, std::string>& given,
                              int serial) {
  const TableDef& table = require_table(table_name);
  std::string columns;
  std::string values;
  for (const ColumnDef& column : table.columns) {
    const auto found = given.find(column.name);
    if (found == given.end() && column.nullable) continue;
    if (found == given.end() && column.name == "id") continue;  // SQLite assigns it
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += "\"" + column.name + "\"";
    values += found != given.end() ? found->second : fixture_literal(column, serial);
  }
  return "INSERT INTO \"" + table_name + "\" (" + columns + ") VALUES (" + values + ")";
}

// One school year (id 1) and `count` students in it.
inline void insert_school_year_and_students(const fixture_fs::path& path, int count) {
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
  SQLite::Transaction transaction(db);
  db.exec(insert_sql("school_year_workspaces", {{"id", "1"}, {"school_year", "'2025/2026'"}}, 1));
  for (int i = 0; i < count; ++i) {
    db.exec(insert_sql("students",
                       {{"school_year_workspace_id", "1"}, {"full_name", "'Diák " + std::to_string(i) + "'"}},
                       i));
  }
  transaction.commit();
}

inline std::int64_t row_count(const fixture_fs::path& path, const std::string& table) {
  SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT count(*) FROM \"" + table + "\"").getInt64();
}

using HistoryRow = std::tuple<std::string, int, std::string, std::string>;

// schema_migrations in version order: id, version, checksum, applied_at_utc.
inline std::vector<HistoryRow> history_rows(const fixture_fs::path& path) {
  SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(
      db,
      "SELECT migration_id, schema_version, checksum, applied_at_utc FROM schema_migrations "
      "ORDER BY schema_version");
  std::vector<HistoryRow> rows;
  while (query.executeStep()) {
    rows.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getInt(),
                      query.getColumn(2).getString(), query.getColumn(3).getString());
  }
  return rows;
}

inline std::string file_bytes(const fixture_fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const fixture_fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// File names in `folder`, sorted.
inline std::vector<std::string> folder_listing(const fixture_fs::path& folder) {
  std::vector<std::string> names;
  if (!fixture_fs::exists(folder)) return names;
  for (const auto& entry : fixture_fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The registered migrations with `action` as every step (the real ids, versions and checksums).
inline std::vector<Migration> migrations_with_steps(
    const std::function<void(const Migration&, const MigrationStepContext&)>& action) {
  std::vector<Migration> migrations = registered_migrations();
  for (Migration& migration : migrations) {
    const Migration copy = migration;
    migration.step = [action, copy](const MigrationStepContext& context) { action(copy, context); };
  }
  return migrations;
}

}  // namespace dorvas::testing
