#pragma once
// The row helpers every room of the timetable reads and deletes with, over the query builder: rows as
// structs, a project's rows, id lists as values, and deletes by id list in chunks. Tables are named
// through app/db/tables.h.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/id_chunks.h"
#include "app/db/session.h"
#include "app/db/tables.h"
#include "app/db/typed_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas::timetable_tables {

template <class RowType>
std::vector<RowType> rows(Session& session, const Query& query) {
  return rows_as<RowType>(session, query);
}

// The project's rows of `RowType` (workspace_id = project), in id order.
template <class RowType>
std::vector<RowType> project_rows(Session& session, std::int64_t project_id) {
  Query query(table_of<RowType>());
  query.where_eq("workspace_id", project_id).order_by("id");
  return rows<RowType>(session, query);
}

inline std::vector<Value> id_values(const std::vector<std::int64_t>& ids) {
  return std::vector<Value>(ids.begin(), ids.end());
}

// A condition of a query over `table` that holds for the rows `matching` (a query over `table`) selects,
// put as "id IN (their ids)": SQLite then finds the rows through the indexes `matching` names. Said
// directly, with the project's and the school year's equalities beside it, the planner, which knows
// nothing of how few rows match, walks the project's whole index instead. The ids are read over every
// school year; the query the condition joins confines its rows all the same.
inline Condition ids_of(Query matching) {
  matching.select_columns({"id"}).include_all_workspaces();
  return Condition::in_query("id", std::move(matching), "id");
}

// `column IN (values)` through that column's index (ids_of).
inline Condition ids_where_in(const TableDef& table, const std::string& column, std::vector<Value> values) {
  Query matching(table);
  matching.where_in(column, std::move(values));
  return ids_of(std::move(matching));
}

// Deletes the rows of `table` whose `column` is one of `ids`, in chunks.
inline void delete_where_in(Session& session, const TableDef& table, const std::string& column,
                            const std::vector<std::int64_t>& ids) {
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    session.delete_where(Query(table).where_in(column, std::move(chunk)));
  });
}

}  // namespace dorvas::timetable_tables
