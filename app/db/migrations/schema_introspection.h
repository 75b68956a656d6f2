#pragma once
// Reading a database's actual schema through SQLite's introspection pragmas, in the forms the version
// detection, the validation and the foreign-key reconciliation compare against the schema description.
//
// Every table or index name put into a statement goes through quote_identifier, which refuses any name
// that is not made of ASCII letters, digits and underscores with DatabaseMigrationError
// "unsafe_identifier". Library errors are DatabaseError.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/db/connection.h"
#include "app/models/schema.h"

namespace dorvas::migration_detail {

// `name` between double quotes. Throws DatabaseMigrationError "unsafe_identifier".
std::string quote_identifier(std::string_view name);

// Names of the tables of the main database, without SQLite's own ("sqlite_..."), in name order.
std::vector<std::string> user_tables(Connection& connection);

// Column names of `table` in declaration order (PRAGMA table_info); empty when there is no such table.
std::vector<std::string> table_columns(Connection& connection, std::string_view table);

// Whether `name` is among `names` (a list of user_tables or table_columns), compared exactly.
bool contains_name(const std::vector<std::string>& names, std::string_view name);

// One foreign key column pair: child column, referenced table, referenced column, ON UPDATE, ON DELETE.
// Actions are upper case, "NO ACTION" where none is declared.
using ForeignKeyEntry = std::tuple<std::string, std::string, std::string, std::string, std::string>;
using ForeignKeySignature = std::set<ForeignKeyEntry>;

// The foreign keys of `table` as the database declares them (PRAGMA foreign_key_list).
ForeignKeySignature database_foreign_keys(Connection& connection, std::string_view table);
// The foreign keys the schema description demands for `table` (all NO ACTION).
ForeignKeySignature schema_foreign_keys(const TableDef& table);

struct IndexInfo {
  std::string name;
  bool unique = false;
  std::vector<std::string> columns;  // key columns in index order
};

// Every index of `table` (PRAGMA index_list + index_info), including SQLite's automatic ones.
std::vector<IndexInfo> table_index_list(Connection& connection, std::string_view table);

// Row count per table, for every user table except schema_migrations.
using RowCounts = std::map<std::string, std::int64_t>;
RowCounts count_rows(Connection& connection);

}  // namespace dorvas::migration_detail
