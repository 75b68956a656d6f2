/*
 * Builds the in-memory description of the tables and renders it as SQLite DDL. TableBuilder
 * gathers one TableDef; its column calls append a ColumnDef and return a ColumnBuilder, whose
 * chained calls refine that column or add to its table, until build moves the result out.
 * schema_tables joins the area lists once and keeps them, so lookups can hand out pointers into
 * that list. table_ddl turns one definition into statements, using the same table_indexes and
 * column_type_sql that other callers can use.
 */
#include "app/models/schema.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "app/models/table_builder.h"

namespace dorvas {

namespace schema_detail {

// Needed for each required column, since a ColumnDef starts out nullable.
ColumnBuilder& ColumnBuilder::not_null() {
  def().nullable = false;
  return *this;
}

ColumnBuilder& ColumnBuilder::indexed() {
  def().index = ColumnIndex::Plain;
  return *this;
}

// A column holds one index kind, so this replaces an earlier indexed() and the other way round.
ColumnBuilder& ColumnBuilder::unique_index() {
  def().index = ColumnIndex::Unique;
  return *this;
}

ColumnBuilder& ColumnBuilder::references(std::string_view ref_table, std::string_view ref_column) {
  // The key is stored on the table, not on the column, and takes the column's current name. A
  // second call adds another foreign key instead of replacing the first.
  table_->foreign_keys.push_back(
      ForeignKeyDef{{def().name}, std::string(ref_table), {std::string(ref_column)}});
  return *this;
}

ColumnBuilder& ColumnBuilder::default_to(bool value) { return constant(Value(value)); }

ColumnBuilder& ColumnBuilder::default_to(std::int64_t value) { return constant(Value(value)); }

ColumnBuilder& ColumnBuilder::default_to(double value) { return constant(Value(value)); }

// Without this overload a string literal would convert to bool and select default_to(bool),
// storing true instead of the text.
ColumnBuilder& ColumnBuilder::default_to(const char* value) { return constant(Value(std::string(value))); }

// The last default call in a chain decides, because each one overwrites default_kind. A value left
// from an earlier constant stays in default_value but has no meaning under another kind.
ColumnBuilder& ColumnBuilder::constant(Value value) {
  def().default_kind = DefaultKind::Constant;
  def().default_value = std::move(value);
  return *this;
}

ColumnBuilder& ColumnBuilder::default_now() {
  def().default_kind = DefaultKind::Now;
  return *this;
}

ColumnBuilder& ColumnBuilder::default_now_on_change() {
  def().default_kind = DefaultKind::NowOnChange;
  return *this;
}

ColumnBuilder& ColumnBuilder::default_empty_object() {
  def().default_kind = DefaultKind::EmptyObject;
  return *this;
}

ColumnBuilder& ColumnBuilder::default_empty_list() {
  def().default_kind = DefaultKind::EmptyList;
  return *this;
}

namespace {

std::vector<std::string> to_strings(Names names) { return {names.begin(), names.end()}; }

}  // namespace

TableBuilder::TableBuilder(std::string_view name, std::string_view entity) {
  table_.name = name;
  table_.entity = entity;
}

ColumnBuilder TableBuilder::column(std::string_view name, SqlType type, int length) {
  ColumnDef column;
  column.name = name;
  column.type = type;
  column.length = length;
  table_.columns.push_back(std::move(column));
  // The handle gets the table and a position rather than the column's address, because adding a
  // later column may reallocate the vector and move the earlier ones.
  return ColumnBuilder(table_, table_.columns.size() - 1);
}

ColumnBuilder TableBuilder::integer(std::string_view name) { return column(name, SqlType::Integer); }

ColumnBuilder TableBuilder::varchar(std::string_view name, int length) {
  return column(name, SqlType::Varchar, length);
}

ColumnBuilder TableBuilder::text(std::string_view name) { return column(name, SqlType::Text); }

ColumnBuilder TableBuilder::boolean(std::string_view name) { return column(name, SqlType::Boolean); }

ColumnBuilder TableBuilder::floating(std::string_view name) { return column(name, SqlType::Float); }

ColumnBuilder TableBuilder::date(std::string_view name) { return column(name, SqlType::Date); }

ColumnBuilder TableBuilder::datetime(std::string_view name) { return column(name, SqlType::DateTime); }

ColumnBuilder TableBuilder::id() {
  // Replaces any key set before. row_detail::supplied_when_unset looks for exactly this
  // single-column key, so calling primary_key() afterwards with other columns also stops an `id`
  // of 0 from being left out of inserts.
  table_.primary_key = {"id"};
  return integer("id").not_null();
}

ColumnBuilder TableBuilder::school_year_column() {
  // Flag and column are set together so that they cannot disagree. The column stays nullable
  // unless the caller chains not_null().
  table_.school_year_scoped = true;
  return integer("school_year_workspace_id").references("school_year_workspaces").indexed();
}

ColumnBuilder TableBuilder::project_column() {
  table_.project_scoped = true;
  return integer("workspace_id").references("timetable_workspaces").indexed();
}

// Not null together with a now default is what lets to_insert_values omit a stamp still at
// DateTime{}; both parts are needed.
ColumnBuilder TableBuilder::created_at() { return datetime("created_at").not_null().default_now(); }

ColumnBuilder TableBuilder::updated_at() { return datetime("updated_at").not_null().default_now_on_change(); }

// Overwrites the key instead of extending it, so a composite key must be given in a single call.
void TableBuilder::primary_key(Names columns) { table_.primary_key = to_strings(columns); }

void TableBuilder::unique(std::string_view name, Names columns) {
  table_.unique_constraints.push_back(UniqueConstraintDef{std::string(name), to_strings(columns)});
}

void TableBuilder::index(std::string_view name, Names columns) {
  table_.indexes.push_back(IndexDef{std::string(name), to_strings(columns), false, {}});
}

// An empty `where` gives a full index, since table_ddl adds the WHERE clause only for non-empty
// text.
void TableBuilder::unique_index(std::string_view name, Names columns, std::string_view where) {
  table_.indexes.push_back(IndexDef{std::string(name), to_strings(columns), true, std::string(where)});
}

void TableBuilder::check(std::string_view name, std::string_view expression) {
  table_.checks.push_back(CheckDef{std::string(name), std::string(expression)});
}

// Callable only on an rvalue, because it empties the builder; column handles taken earlier must
// not be used after it.
TableDef TableBuilder::build() && { return std::move(table_); }

}  // namespace schema_detail

namespace {

std::vector<TableDef> build_schema() {
  std::vector<TableDef> tables = schema_detail::registry_tables();
  // The order of the areas is the order of creation: registry, then source, then timetable. A new
  // area belongs after those its foreign keys point to.
  for (auto* area : {&schema_detail::source_tables, &schema_detail::timetable_tables}) {
    for (TableDef& table : area()) tables.push_back(std::move(table));
  }
  return tables;
}

std::string quoted_identifier(std::string_view identifier) {
  std::string out;
  out.reserve(identifier.size() + 2);
  out += '"';
  for (char c : identifier) {
    // An identifier a"b comes out as "a""b", so the quote does not end the name early.
    if (c == '"') out += '"';  // SQL doubles an embedded quote
    out += c;
  }
  out += '"';
  return out;
}

std::string quoted_list(const std::vector<std::string>& identifiers) {
  std::string out = "(";
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_identifier(identifiers[i]);
  }
  out += ')';
  return out;
}

}  // namespace

// The match is exact, including case. The pointer refers into `columns` and lasts only while that
// vector is unchanged.
const ColumnDef* TableDef::column(std::string_view column_name) const {
  for (const ColumnDef& c : columns) {
    if (c.name == column_name) return &c;
  }
  return nullptr;
}

const TableDef& require_table(std::string_view name) {
  const TableDef* table = find_table(name);
  if (table == nullptr) throw std::logic_error("the schema description has no table " + std::string(name));
  return *table;
}

const std::vector<TableDef>& schema_tables() {
  // Initialisation of a local static runs once even when several threads arrive together. The list
  // is const from then on, which keeps the pointers from find_table valid.
  static const std::vector<TableDef> tables = build_schema();
  return tables;
}

const TableDef* find_table(std::string_view name) {
  for (const TableDef& table : schema_tables()) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

std::string column_index_name(std::string_view table, std::string_view column) {
  std::string name = "ix_";
  name += table;
  name += '_';
  name += column;
  return name;
}

std::string column_type_sql(const ColumnDef& column) {
  switch (column.type) {
    case SqlType::Integer:
      return "INTEGER";
    case SqlType::Varchar:
      // A length of 64 gives VARCHAR(64), while 0 gives plain VARCHAR.
      return column.length > 0 ? "VARCHAR(" + std::to_string(column.length) + ")" : "VARCHAR";
    case SqlType::Text:
      return "TEXT";
    case SqlType::Boolean:
      return "BOOLEAN";
    case SqlType::Float:
      return "FLOAT";
    case SqlType::Date:
      return "DATE";
    case SqlType::DateTime:
      return "DATETIME";
  }
  return "TEXT";  // unreachable: every SqlType is handled above
}

std::vector<IndexDef> table_indexes(const TableDef& table) {
  std::vector<IndexDef> indexes;
  for (const ColumnDef& column : table.columns) {
    if (column.index == ColumnIndex::None) continue;
    indexes.push_back(IndexDef{
        column_index_name(table.name, column.name), {column.name}, column.index == ColumnIndex::Unique, {}});
  }
  // Named indexes are appended after the column ones, so the order of the result follows the
  // declarations and is the same on each call.
  indexes.insert(indexes.end(), table.indexes.begin(), table.indexes.end());
  return indexes;
}

std::vector<std::string> table_ddl(const TableDef& table) {
  // Columns and constraints are collected first, so the commas can be placed once the total is
  // known.
  std::vector<std::string> lines;
  for (const ColumnDef& column : table.columns) {
    std::string line = quoted_identifier(column.name) + " " + column_type_sql(column);
    if (!column.nullable) line += " NOT NULL";
    lines.push_back(std::move(line));
  }
  // SQLite expects table constraints after the column definitions, so this and the following loops
  // must stay below the column loop. A table without a key gets no clause.
  if (!table.primary_key.empty()) lines.push_back("PRIMARY KEY " + quoted_list(table.primary_key));
  for (const UniqueConstraintDef& unique : table.unique_constraints) {
    lines.push_back("CONSTRAINT " + quoted_identifier(unique.name) + " UNIQUE " +
                    quoted_list(unique.columns));
  }
  for (const CheckDef& check : table.checks) {
    // The expression goes in unquoted and unescaped, so it must already be valid SQL with its own
    // identifiers quoted where needed.
    lines.push_back("CONSTRAINT " + quoted_identifier(check.name) + " CHECK (" + check.expression + ")");
  }
  for (const ForeignKeyDef& fk : table.foreign_keys) {
    lines.push_back("FOREIGN KEY " + quoted_list(fk.columns) + " REFERENCES " +
                    quoted_identifier(fk.ref_table) + " " + quoted_list(fk.ref_columns));
  }

  std::string create = "CREATE TABLE " + quoted_identifier(table.name) + " (\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // With three entries the first two end in a comma and the last does not, as SQL allows no
    // trailing comma.
    create += "  " + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  }
  create += ")";

  // The table comes first because an index can be created only on an existing table. Statements
  // carry no closing semicolon and are separate entries, to be run in this order.
  std::vector<std::string> statements{std::move(create)};
  for (const IndexDef& index : table_indexes(table)) {
    std::string statement = index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    statement += quoted_identifier(index.name) + " ON " + quoted_identifier(table.name) + " " +
                 quoted_list(index.columns);
    if (!index.where.empty()) statement += " WHERE " + index.where;
    statements.push_back(std::move(statement));
  }
  return statements;
}

}  // namespace dorvas
