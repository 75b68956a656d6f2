/*
 * Brings older tables up to the schema's retrofit columns and plain indexes in one transaction on
 * a pooled connection. Columns come first and indexes second, because an index may name a column
 * that the first pass has just added. Columns already present are skipped and index creation
 * tolerates existing names, so a repeated run adds nothing further.
 */
#include "app/db/migrations/step_0002_explicit_schema_retrofits.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/on_failure.h"
#include "app/db/engine.h"
#include "app/db/migrations/retrofit_columns.h"
#include "app/db/migrations/schema_introspection.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

using migration_detail::quote_identifier;
using migration_detail::table_columns;

std::string create_plain_index_sql(const TableDef& table, const IndexDef& index) {
  std::string columns;
  for (const std::string& column : index.columns) {
    if (!columns.empty()) columns += ", ";
    columns += quote_identifier(column);
  }
  std::string sql = "CREATE INDEX IF NOT EXISTS " + quote_identifier(index.name) + " ON " +
                    quote_identifier(table.name) + " (" + columns + ")";
  // The condition of a partial index is SQL text from the schema description and goes in as it
  // stands, unlike the quoted names.
  if (!index.where.empty()) sql += " WHERE " + index.where;
  return sql;
}

}  // namespace

void run_explicit_schema_retrofits(const MigrationStepContext& context) {
  PooledConnection connection = context.engine->connect();
  // SQLite's schema changes are transactional, so rolling back after a failed statement also
  // removes the columns added before it.
  connection->execute_script("BEGIN");
  OnFailure roll_back([&] {
    // SQLite ends the transaction itself after some errors, and a ROLLBACK without an open one
    // would fail.
    if (connection->in_transaction()) connection->execute_script("ROLLBACK");
  });
  for (const RetrofitTable& retrofit : retrofit_columns()) {
    const std::vector<std::string> existing = table_columns(*connection, retrofit.table);
    if (existing.empty()) continue;  // the engine creates missing tables complete
    for (const RetrofitColumn& column : retrofit.columns) {
      if (std::find(existing.begin(), existing.end(), column.name) != existing.end()) continue;
      connection->execute_script("ALTER TABLE " + quote_identifier(retrofit.table) + " ADD COLUMN " +
                                 quote_identifier(column.name) + " " + column.definition);
    }
  }
  for (const TableDef& table : schema_tables()) {
    if (table_columns(*connection, table.name).empty()) continue;
    for (const IndexDef& index : table_indexes(table)) {
      if (index.unique || index.name.empty()) continue;
      connection->execute_script(create_plain_index_sql(table, index));
    }
  }
  connection->execute_script("COMMIT");
}

}  // namespace dorvas
