/*
 * Builds filter terms and queries as plain data, without producing SQL or touching the database. A
 * factory fills just the Condition fields its operator needs, and the Query setters collect these
 * terms and return the query itself so that calls can be chained.
 */
#include "app/db/query.h"

#include <stdexcept>

namespace dorvas {

Condition Condition::compare(std::string column, Op op, Value value) {
  // Operators that need a list, a subquery or no value are refused, since one value could not
  // describe them.
  if (op != Op::eq && op != Op::ne && op != Op::lt && op != Op::le && op != Op::gt && op != Op::ge &&
      op != Op::like && op != Op::contains) {
    throw std::invalid_argument("Condition::compare takes a comparison operator");
  }
  Condition condition;
  condition.column = std::move(column);
  condition.op = op;
  condition.values.push_back(std::move(value));
  return condition;
}

Condition Condition::in(std::string column, std::vector<Value> values) {
  Condition condition;
  condition.column = std::move(column);
  condition.op = Op::in;
  condition.values = std::move(values);
  return condition;
}

Condition Condition::not_in(std::string column, std::vector<Value> values) {
  Condition condition = in(std::move(column), std::move(values));
  condition.op = Op::not_in;
  return condition;
}

Condition Condition::is_null(std::string column) {
  Condition condition;
  condition.column = std::move(column);
  condition.op = Op::is_null;
  return condition;
}

Condition Condition::is_not_null(std::string column) {
  Condition condition = is_null(std::move(column));
  condition.op = Op::is_not_null;
  return condition;
}

Condition Condition::in_query(std::string column, Query subquery, std::string subquery_column) {
  Condition condition;
  condition.column = std::move(column);
  condition.op = Op::in_query;
  // The subquery moves into shared, constant storage, so copies of the condition share it and
  // cannot change it.
  condition.subquery = std::make_shared<const Query>(std::move(subquery));
  condition.subquery_column = std::move(subquery_column);
  return condition;
}

Condition Condition::any_of(std::vector<Condition> alternatives) {
  Condition condition;
  condition.op = Op::any_of;
  condition.alternatives = std::move(alternatives);
  return condition;
}

Query& Query::where(Condition condition) {
  conditions_.push_back(std::move(condition));
  return *this;
}

Query& Query::order_by(std::string column, Direction direction, Collation collation) {
  order_.push_back(OrderTerm{std::move(column), direction, collation});
  return *this;
}

Query& Query::limit(std::int64_t count) {
  // SQLite reads a negative LIMIT as no limit, so it is refused here; 0 is accepted and gives no
  // rows.
  if (count < 0) throw std::invalid_argument("negative limit");
  limit_ = count;
  return *this;
}

Query& Query::offset(std::int64_t count) {
  if (count < 0) throw std::invalid_argument("negative offset");
  offset_ = count;
  return *this;
}

Query& Query::select_columns(std::vector<std::string> columns) {
  // Replaces an earlier column list, whereas where and order_by append.
  columns_ = std::move(columns);
  return *this;
}

Query& Query::include_all_workspaces() {
  all_workspaces_ = true;
  return *this;
}

}  // namespace dorvas
