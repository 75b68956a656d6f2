#pragma once
// The one description of the database schema. The DDL of a new database, the migration validator and the
// row mapping of the data layer are all derived from these definitions; nothing else spells a table out.
//
// Conventions that every table follows:
// - no DEFAULT clauses in the DDL: the data layer supplies defaults on insert (ColumnDef::default_kind);
// - `created_at` / `updated_at` default to now_utc, and `updated_at` is refreshed on every change;
// - foreign keys carry no ON UPDATE / ON DELETE action (NO ACTION);
// - an indexed column has the index `ix_{table}_{column}`; every other index and unique constraint is named.
//
// The description is built once on first use and never changes; every function here may be called from any
// thread. The row struct of each table is in registry_rows.h, source_rows.h or timetable_rows.h, and
// row_mapping.h maps them to and from column values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"

namespace dorvas {

// Declared SQL types. Stored forms: BOOLEAN 0/1, DATE "YYYY-MM-DD",
// DATETIME "YYYY-MM-DD HH:MM:SS.ffffff" (naive UTC), FLOAT a real number.
enum class SqlType { Integer, Varchar, Text, Boolean, Float, Date, DateTime };

// What the data layer supplies for a column that an insert leaves out.
enum class DefaultKind {
  None,         // must be given when the column is not null
  Constant,     // ColumnDef::default_value
  Now,          // now_utc at insert
  NowOnChange,  // now_utc at insert and again at every update (`updated_at`)
  EmptyObject,  // the JSON text "{}"
  EmptyList,    // the JSON text "[]"
};

enum class ColumnIndex { None, Plain, Unique };  // single-column index ix_{table}_{column}

struct ColumnDef {
  std::string name;
  SqlType type = SqlType::Integer;
  int length = 0;  // VARCHAR(n) declared length; 0 = no length
  bool nullable = true;
  DefaultKind default_kind = DefaultKind::None;
  // Only for DefaultKind::Constant, held in the alternative of the column's type: bool for BOOLEAN,
  // std::int64_t for INTEGER, double for FLOAT, std::string for VARCHAR and TEXT.
  Value default_value;
  ColumnIndex index = ColumnIndex::None;
};

// A foreign key from `columns` of this table to `ref_columns` of `ref_table`, NO ACTION on both events.
struct ForeignKeyDef {
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
};

// A named UNIQUE table constraint.
struct UniqueConstraintDef {
  std::string name;
  std::vector<std::string> columns;
};

// A named index beyond the single-column ix_ indexes; `where` makes it a partial index.
struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  std::string where;  // SQL condition, empty for a full index
};

// A named CHECK table constraint.
struct CheckDef {
  std::string name;
  std::string expression;  // SQL expression
};

struct TableDef {
  std::string name;                // table name, e.g. "students"
  std::string entity;              // entity name, e.g. "Student"
  std::vector<ColumnDef> columns;  // in declaration order
  std::vector<std::string> primary_key;
  std::vector<ForeignKeyDef> foreign_keys;
  std::vector<UniqueConstraintDef> unique_constraints;
  std::vector<IndexDef> indexes;
  std::vector<CheckDef> checks;
  bool school_year_scoped = false;  // carries school_year_workspace_id
  bool project_scoped = false;      // carries workspace_id (the timetable project)

  // The column named `name`, or nullptr.
  const ColumnDef* column(std::string_view name) const;
};

// All 28 tables in creation order (a table comes after the tables it refers to).
const std::vector<TableDef>& schema_tables();

// The table named `name`, or nullptr when there is none.
const TableDef* find_table(std::string_view name);

// The table named `name`, for code that names a table of its own: throws std::logic_error ("the schema
// description has no table <name>") when there is none, which is a fault of the program, never of input.
const TableDef& require_table(std::string_view name);

// Every index of `table` in the order table_ddl creates them: first the ix_ index of each indexed column
// in column order (unique for ColumnIndex::Unique), then the named indexes as declared. Unique constraints
// are not indexes here (SQLite backs each with an automatic index of its own).
std::vector<IndexDef> table_indexes(const TableDef& table);

// The CREATE TABLE statement of `table`, followed by one CREATE [UNIQUE] INDEX statement per entry of
// table_indexes(table). Every identifier is quoted with double quotes; column types are written as
// declared (column_type_sql); NOT NULL marks every column that is not nullable; there are no DEFAULT
// clauses and no ON UPDATE / ON DELETE actions. Example of the shape:
//   CREATE TABLE "parallel_block_items" (
//     "id" INTEGER NOT NULL,
//     "school_year_workspace_id" INTEGER,
//     ...
//     PRIMARY KEY ("id"),
//     FOREIGN KEY ("school_year_workspace_id") REFERENCES "school_year_workspaces" ("id"),
//     ...
//   )
//   CREATE INDEX "ix_parallel_block_items_school_year_workspace_id" ON "parallel_block_items" (...)
std::vector<std::string> table_ddl(const TableDef& table);

// The declared type of `column` as written in the DDL: "INTEGER", "VARCHAR", "VARCHAR(64)", "TEXT",
// "BOOLEAN", "FLOAT", "DATE" or "DATETIME".
std::string column_type_sql(const ColumnDef& column);

// The name of the single-column index of `column` in `table`: "ix_{table}_{column}".
std::string column_index_name(std::string_view table, std::string_view column);

}  // namespace dorvas
