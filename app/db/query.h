#pragma once
// The query builder's descriptions: filters, queries over one table of the schema description, and the
// statement that every builder call hands to the session's scope policy before it becomes SQL.
//
// Column names are checked against the TableDef when the SQL is built (std::invalid_argument for an unknown
// one), so no name from outside ever reaches the SQL text; values always travel as bound parameters.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/models/schema.h"

namespace dorvas {

class Query;

enum class Op {
  eq,  // column = value; with a missing value: IS NULL
  ne,  // column <> value; with a missing value: IS NOT NULL
  lt,
  le,
  gt,
  ge,
  like,      // column LIKE value
  contains,  // CASEFOLD(column) LIKE '%' || CASEFOLD(value) || '%': every letter's case is ignored (full
             // Unicode folding, see connection.h); % and _ act as wildcards
  in,        // column IN (values...); an empty list matches nothing
  not_in,    // column NOT IN (values...); an empty list matches everything
  is_null,
  is_not_null,
  in_query,  // column IN (SELECT subquery_column FROM subquery ...)
  any_of,    // (alternatives[0] OR alternatives[1] OR ...); an empty list matches nothing
};

// One filter term. Build it with the factory functions.
struct Condition {
  std::string column;
  Op op = Op::eq;
  std::vector<Value> values;              // one for comparisons, the list for in / not_in
  std::shared_ptr<const Query> subquery;  // in_query
  std::string subquery_column;            // in_query
  std::vector<Condition> alternatives;    // any_of

  static Condition compare(std::string column, Op op, Value value);
  static Condition eq(std::string column, Value value) {
    return compare(std::move(column), Op::eq, std::move(value));
  }
  static Condition in(std::string column, std::vector<Value> values);
  static Condition not_in(std::string column, std::vector<Value> values);
  static Condition is_null(std::string column);
  static Condition is_not_null(std::string column);
  static Condition in_query(std::string column, Query subquery, std::string subquery_column);
  static Condition any_of(std::vector<Condition> alternatives);
};

enum class Direction { asc, desc };
enum class Collation { none, hungarian, nocase };  // HUNGARIAN is registered on every connection

struct OrderTerm {
  std::string column;
  Direction direction = Direction::asc;
  Collation collation = Collation::none;
};

// Column values of an insert or update, in the caller's order.
using Assignments = std::vector<std::pair<std::string, Value>>;

// A SELECT over one table: conditions joined by AND, order, limit and offset, optionally fewer columns.
// The table must outlive the query (schema tables live for the whole process).
class Query {
 public:
  explicit Query(const TableDef& table) : table_(&table) {}

  Query& where(Condition condition);
  Query& where(std::string column, Op op, Value value) {
    return where(Condition::compare(std::move(column), op, std::move(value)));
  }
  Query& where_eq(std::string column, Value value) {
    return where(Condition::eq(std::move(column), std::move(value)));
  }
  Query& where_in(std::string column, std::vector<Value> values) {
    return where(Condition::in(std::move(column), std::move(values)));
  }
  Query& where_null(std::string column) { return where(Condition::is_null(std::move(column))); }
  Query& where_not_null(std::string column) { return where(Condition::is_not_null(std::move(column))); }
  Query& order_by(std::string column, Direction direction = Direction::asc,
                  Collation collation = Collation::none);
  Query& limit(std::int64_t count);
  Query& offset(std::int64_t count);
  // Reads only these columns (in this order) instead of all of the table's.
  Query& select_columns(std::vector<std::string> columns);
  // Marks this one statement as spanning every school year: the scope policy leaves it unfiltered.
  Query& include_all_workspaces();

  const TableDef& table() const noexcept { return *table_; }
  const std::vector<Condition>& conditions() const noexcept { return conditions_; }
  const std::vector<OrderTerm>& order() const noexcept { return order_; }
  const std::optional<std::int64_t>& limit_count() const noexcept { return limit_; }
  const std::optional<std::int64_t>& offset_count() const noexcept { return offset_; }
  const std::vector<std::string>& selected_columns() const noexcept { return columns_; }
  bool all_workspaces() const noexcept { return all_workspaces_; }

 private:
  const TableDef* table_;
  std::vector<Condition> conditions_;
  std::vector<OrderTerm> order_;
  std::optional<std::int64_t> limit_;
  std::optional<std::int64_t> offset_;
  std::vector<std::string> columns_;
  bool all_workspaces_ = false;
};

enum class StatementKind {
  select,        // Session::select / select_first / get, and every subquery inside them
  count,         // Session::count
  insert,        // Session::insert: one new row
  update_row,    // Session::update_row: one row by primary key (a change of one known row)
  update_where,  // Session::update_where: every row matching the conditions
  delete_row,    // Session::delete_row: one row by primary key
  delete_where,  // Session::delete_where: every row matching the conditions
};

// What the builder is about to run against one table, as the scope policy sees it. The policy may append
// conditions (they are ANDed with the others), add or change values (an insert's full row, defaults
// already applied, or an update's assignments, change stamps already applied), or refuse by throwing.
struct TableStatement {
  StatementKind kind = StatementKind::select;
  const TableDef* table = nullptr;
  std::vector<Condition> conditions;  // for the *_row kinds: the primary-key condition
  Assignments values;                 // insert, update_row, update_where
  Value primary_key;                  // update_row, delete_row
  bool include_all_workspaces = false;

  bool is_write() const noexcept { return kind != StatementKind::select && kind != StatementKind::count; }
};

}  // namespace dorvas
