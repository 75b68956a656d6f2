/*
 * Builds one query on the workspace table, confined to the school year scope, and turns its rows
 * into typed objects in the order the query gives them.
 */
#include "app/services/timetable/projects/recent_projects.h"

#include "app/db/query.h"
#include "app/importers/source_queries.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {

std::vector<TimetableWorkspace> recently_updated_projects(Session& session, std::int64_t limit) {
  const TableDef& projects = require_table("timetable_workspaces");
  Query query(projects);
  // The id settles ties on updated_at, so equal stamps cannot change which rows the limit cuts
  // off.
  query.where(_global_school_year_scope(session, projects))
      .order_by("updated_at", Direction::desc)
      .order_by("id", Direction::desc)
      .limit(limit);
  std::vector<TimetableWorkspace> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<TimetableWorkspace>(row.values()));
  return out;
}

}  // namespace dorvas
