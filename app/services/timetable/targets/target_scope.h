#pragma once
// Internal to the schedule-target services: the project an operation works in, resolved once and handed
// to every step, and writing a row only where its values change.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/query.h"
#include "app/db/session.h"
#include "app/db/tables.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/timetable_rows.h"

namespace dorvas::target_scope {

// The project of an operation (the given one, else the current one) and the school year its new rows
// belong to. Without a project the operation works on the rows that belong to no project.
struct Scope {
  std::optional<std::int64_t> project;
  std::optional<std::int64_t> school_year;
  bool year_has_projects = false;  // whether the selected school year has any timetable project
};

Scope resolve(Session& session, std::optional<std::int64_t> project_id);

// `query` confined to the scope's project: workspace_id = project, or workspace_id IS NULL without one.
Query& confine(Query& query, const Scope& scope);

// The row of `RowType` with this id when it belongs to the scope's project (or, without one, to none).
template <class RowType>
std::optional<RowType> find(Session& session, std::int64_t id, const Scope& scope) {
  const std::optional<Row> row = session.get(table_of<RowType>(), id);
  if (!row) return std::nullopt;
  RowType out = from_row<RowType>(row->values());
  if (out.workspace_id != scope.project) return std::nullopt;
  return out;
}

// The scope's active targets, technical ones included, in active_schedule_targets order (target type and
// KRÉTA name by character code, then id).
std::vector<ScheduleTarget> active_targets_in(Session& session, const Scope& scope);
// Every target of the scope's project, in id order.
std::vector<ScheduleTarget> all_targets_in(Session& session, const Scope& scope);
// The active class targets among `active` (their order kept): _class_targets.
std::vector<ScheduleTarget> classes_among(const std::vector<ScheduleTarget>& active);

// Writes the columns in which `after` differs from `before` (the same row as read) and nothing else, so a
// row whose values are already right keeps its updated_at. Returns whether anything was written.
template <class RowType>
bool write_changes(Session& session, const TableDef& table, const RowType& before, const RowType& after) {
  const ColumnValues old_values = to_values(before);
  ColumnValues new_values = to_values(after);
  Assignments changed;
  for (std::size_t i = 0; i < new_values.size(); ++i) {
    const std::string& column = new_values[i].first;
    if (column == "updated_at" || column == "created_at" || column == "id") continue;
    if (new_values[i].second != old_values[i].second)
      changed.emplace_back(column, std::move(new_values[i].second));
  }
  if (changed.empty()) return false;
  session.update_row(table, before.id, changed);
  return true;
}

}  // namespace dorvas::target_scope
