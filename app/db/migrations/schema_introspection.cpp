/*
 * Reads the structure and row counts of a database into plain values that can be compared.
 * database_foreign_keys and schema_foreign_keys bring the actual and the declared keys into the
 * same form, so that they can be held against each other. Names placed in SQL text pass through
 * quote_identifier first, and a name it refuses ends the operation with an exception.
 */
#include "app/db/migrations/schema_introspection.h"

#include <algorithm>
#include <cctype>

#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_plan.h"
#include "app/db/migrations/migration_sqlite.h"

namespace dorvas::migration_detail {

namespace {

std::string upper_action(std::string action) {
  // The lambda takes unsigned char because toupper is undefined for negative char values.
  std::transform(action.begin(), action.end(), action.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // NO ACTION is SQLite's default, so an empty action compares equal to an explicit one.
  return action.empty() ? "NO ACTION" : action;
}

}  // namespace

// Identifiers cannot be bound as statement parameters, so only ASCII letters, digits and
// underscores are let through; "a-b" and an empty name throw. The quotes allow names that are SQL
// keywords, such as order.
std::string quote_identifier(std::string_view name) {
  const bool safe = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!safe) throw DatabaseMigrationError("unsafe_identifier");
  std::string quoted = "\"";
  quoted += name;
  quoted += '"';
  return quoted;
}

std::vector<std::string> user_tables(Connection& connection) {
  std::vector<std::string> tables;
  // An unescaped underscore matches any character in LIKE. With the escape, sqlite_sequence is
  // left out while a table named "sqlitex" stays in.
  for (const Row& row : connection.query(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
           "ORDER BY name")) {
    tables.push_back(text_value(row.at(0)));
  }
  return tables;
}

// SQLite returns no rows for a table that does not exist, so the result is then empty rather than
// an error.
std::vector<std::string> table_columns(Connection& connection, std::string_view table) {
  std::vector<std::string> columns;
  for (const Row& row : connection.query("PRAGMA table_info(" + quote_identifier(table) + ")")) {
    columns.push_back(text_value(row.at(1)));
  }
  return columns;
}

bool contains_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

ForeignKeySignature database_foreign_keys(Connection& connection, std::string_view table) {
  ForeignKeySignature signature;
  // Columns: id, seq, table, from, to, on_update, on_delete, match.
  for (const Row& row : connection.query("PRAGMA foreign_key_list(" + quote_identifier(table) + ")")) {
    // Each column pair of a composite key is a row of its own. `to` is NULL when the key names no
    // parent column, and is then stored as empty text.
    signature.emplace(text_value(row.at(3)), text_value(row.at(2)), text_value(row.at(4)),
                      upper_action(text_value(row.at(5))), upper_action(text_value(row.at(6))));
  }
  return signature;
}

ForeignKeySignature schema_foreign_keys(const TableDef& table) {
  ForeignKeySignature signature;
  for (const ForeignKeyDef& fk : table.foreign_keys) {
    for (std::size_t i = 0; i < fk.columns.size() && i < fk.ref_columns.size(); ++i) {
      // The actions are fixed, so a database key with ON DELETE CASCADE differs from its declared
      // counterpart.
      signature.emplace(fk.columns[i], fk.ref_table, fk.ref_columns[i], "NO ACTION", "NO ACTION");
    }
  }
  return signature;
}

std::vector<IndexInfo> table_index_list(Connection& connection, std::string_view table) {
  std::vector<IndexInfo> indexes;
  // Columns: seq, name, unique, origin, partial.
  for (const Row& row : connection.query("PRAGMA index_list(" + quote_identifier(table) + ")")) {
    // The columns are filled in by the second loop. Indexes SQLite creates itself for UNIQUE or
    // PRIMARY KEY are listed too.
    indexes.push_back(IndexInfo{text_value(row.at(1)), int_value(row.at(2)) != 0, {}});
  }
  for (IndexInfo& index : indexes) {
    // Columns: seqno, cid, name; rows come in seqno order.
    for (const Row& row : connection.query("PRAGMA index_info(" + quote_identifier(index.name) + ")")) {
      // An indexed expression has no column name and appears as empty text.
      index.columns.push_back(text_value(row.at(2)));
    }
  }
  return indexes;
}

RowCounts count_rows(Connection& connection) {
  RowCounts counts;
  for (const std::string& table : user_tables(connection)) {
    // Recording a migration adds a row here, which would make counts taken before and after a run
    // differ.
    if (table == SCHEMA_MIGRATIONS_TABLE) continue;
    counts[table] = query_int(connection, "SELECT count(*) FROM " + quote_identifier(table)).value_or(0);
  }
  return counts;
}

}  // namespace dorvas::migration_detail
