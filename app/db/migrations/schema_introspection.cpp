#include "app/db/migrations/schema_introspection.h"

#include <algorithm>
#include <cctype>

#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_plan.h"

namespace dorvas::migration_detail {

namespace {

std::string upper_action(std::string action) {
  std::transform(action.begin(), action.end(), action.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return action.empty() ? "NO ACTION" : action;
}

}  // namespace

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
  Statement statement = connection.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      "ORDER BY name");
  while (statement.step()) tables.push_back(statement.column_text(0));
  return tables;
}

std::vector<std::string> table_columns(Connection& connection, std::string_view table) {
  std::vector<std::string> columns;
  Statement statement = connection.prepare("PRAGMA table_info(" + quote_identifier(table) + ")");
  while (statement.step()) columns.push_back(statement.column_text(1));
  return columns;
}

ForeignKeySignature database_foreign_keys(Connection& connection, std::string_view table) {
  ForeignKeySignature signature;
  // Columns: id, seq, table, from, to, on_update, on_delete, match.
  Statement statement = connection.prepare("PRAGMA foreign_key_list(" + quote_identifier(table) + ")");
  while (statement.step()) {
    signature.emplace(statement.column_text(3), statement.column_text(2), statement.column_text(4),
                      upper_action(statement.column_text(5)), upper_action(statement.column_text(6)));
  }
  return signature;
}

ForeignKeySignature schema_foreign_keys(const TableDef& table) {
  ForeignKeySignature signature;
  for (const ForeignKeyDef& fk : table.foreign_keys) {
    for (std::size_t i = 0; i < fk.columns.size() && i < fk.ref_columns.size(); ++i) {
      signature.emplace(fk.columns[i], fk.ref_table, fk.ref_columns[i], "NO ACTION", "NO ACTION");
    }
  }
  return signature;
}

std::vector<IndexInfo> table_index_list(Connection& connection, std::string_view table) {
  std::vector<IndexInfo> indexes;
  {
    // Columns: seq, name, unique, origin, partial.
    Statement list = connection.prepare("PRAGMA index_list(" + quote_identifier(table) + ")");
    while (list.step()) indexes.push_back(IndexInfo{list.column_text(1), list.column_int(2) != 0, {}});
  }
  for (IndexInfo& index : indexes) {
    // Columns: seqno, cid, name; rows come in seqno order.
    Statement info = connection.prepare("PRAGMA index_info(" + quote_identifier(index.name) + ")");
    while (info.step()) index.columns.push_back(info.column_text(2));
  }
  return indexes;
}

RowCounts count_rows(Connection& connection) {
  RowCounts counts;
  for (const std::string& table : user_tables(connection)) {
    if (table == SCHEMA_MIGRATIONS_TABLE) continue;
    counts[table] = connection.query_int("SELECT count(*) FROM " + quote_identifier(table)).value_or(0);
  }
  return counts;
}

}  // namespace dorvas::migration_detail
