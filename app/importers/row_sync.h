#pragma once
// Bringing the stored rows of a school-year table to the rows a run wants, for the tables that a run
// recomputes as a whole (source links, field values, field conflicts): a stored row equal to a wanted one
// stays as it is (its id and creation time too), stored rows left over are deleted, wanted rows left over
// are inserted. A second run over unchanged data therefore writes nothing.
//
// Every statement here carries the global school-year predicate (_global_school_year_scope,
// source_queries.h) on top of the session's own scope. Runs on the caller's Session and thread; database
// failures pass through.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/db/id_chunks.h"
#include "app/db/query.h"
#include "app/db/session.h"
#include "app/importers/source_queries.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {

// The rows of `table` whose `column` is one of `ids`, in the school year, in id order within each chunk
// (chunks follow the order of `ids`).
template <class RowType>
std::vector<RowType> rows_where_in(Session& session, const TableDef& table, const std::string& column,
                                   const std::vector<std::int64_t>& ids) {
  std::vector<RowType> out;
  out.reserve(ids.size());
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    Query query(table);
    query.where(_global_school_year_scope(session, table)).where_in(column, std::move(chunk)).order_by("id");
    for (const Row& row : session.select(query)) out.push_back(from_row<RowType>(row.values()));
  });
  return out;
}

template <class RowType>
std::vector<RowType> rows_of(Session& session, const Query& query) {
  std::vector<RowType> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<RowType>(row.values()));
  return out;
}

// Inserts `row` without its school year: the session's scope policy stamps it.
template <class RowType>
std::int64_t insert_stamped(Session& session, const TableDef& table, const RowType& row) {
  ColumnValues values = to_insert_values(row);
  std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
  return session.insert(table, values);
}

inline void delete_ids(Session& session, const TableDef& table, const std::vector<std::int64_t>& ids) {
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    session.delete_where(
        Query(table).where(_global_school_year_scope(session, table)).where_in("id", std::move(chunk)));
  });
}

// The parts of a row's comparison key, each followed by a unit separator (0x1F). A missing text is
// written apart from an empty one, a missing number as "-".
inline constexpr char ROW_KEY_SEPARATOR = '\x1f';
inline void append_key_field(std::string& key, std::string_view text) {
  key += text;
  key += ROW_KEY_SEPARATOR;
}
inline void append_key_field(std::string& key, const std::string& text) {
  append_key_field(key, std::string_view(text));
}
inline void append_key_field(std::string& key, const std::optional<std::string>& text) {
  key += text ? "1" + *text : std::string("0");
  key += ROW_KEY_SEPARATOR;
}
inline void append_key_field(std::string& key, std::optional<std::int64_t> number) {
  key += number ? std::to_string(*number) : std::string("-");
  key += ROW_KEY_SEPARATOR;
}

// Brings the stored rows `existing` of `table` to `wanted`: a wanted row equal (by `key_of`) to a stored
// one keeps the stored row, stored rows left over are deleted, wanted rows left over are inserted.
template <class RowType, class KeyOf>
void sync_rows(Session& session, const TableDef& table, const std::vector<RowType>& existing,
               const std::vector<RowType>& wanted, KeyOf key_of) {
  std::unordered_map<std::string, std::vector<std::int64_t>> stored;
  for (auto it = existing.rbegin(); it != existing.rend(); ++it) stored[key_of(*it)].push_back(it->id);
  std::vector<const RowType*> inserts;
  for (const RowType& row : wanted) {
    auto found = stored.find(key_of(row));
    if (found != stored.end() && !found->second.empty()) {
      found->second.pop_back();
    } else {
      inserts.push_back(&row);
    }
  }
  std::vector<std::int64_t> stale;
  for (const auto& [key, ids] : stored) stale.insert(stale.end(), ids.begin(), ids.end());
  std::sort(stale.begin(), stale.end());
  delete_ids(session, table, stale);
  for (const RowType* row : inserts) insert_stamped(session, table, *row);
}

}  // namespace dorvas
