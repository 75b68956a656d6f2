/*
 * Settles which project an operation works in and reads the targets that belong to it. The Scope
 * made by resolve is passed on to the readers, so every step of one operation should share the
 * same one.
 */
#include "app/services/timetable/targets/target_scope.h"

#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas::target_scope {

Scope resolve(Session& session, std::optional<std::int64_t> project_id) {
  Scope scope;
  scope.project = _workspace_id(session, project_id);
  // Looked up from the project just resolved, so the project must be settled first.
  scope.school_year = _academic_workspace_id(session, scope.project);
  // Only existence matters, so one row is enough.
  scope.year_has_projects = session.count(Query(require_table("timetable_workspaces")).limit(1)) > 0;
  return scope;
}

std::vector<ScheduleTarget> active_targets_in(Session& session, const Scope& scope) {
  std::vector<ScheduleTarget> targets = active_schedule_targets(session, true, scope.project);
  // Without a project that list spans the year; these services want the targets of no project.
  if (!scope.project) {
    std::erase_if(targets, [](const ScheduleTarget& target) { return target.workspace_id.has_value(); });
  }
  return targets;
}

std::vector<ScheduleTarget> all_targets_in(Session& session, const Scope& scope) {
  Query query(table_of<ScheduleTarget>());
  confine(query, scope).order_by("id");
  return timetable_tables::rows<ScheduleTarget>(session, query);
}

std::vector<ScheduleTarget> classes_among(const std::vector<ScheduleTarget>& active) {
  std::vector<ScheduleTarget> classes;
  for (const ScheduleTarget& target : active) {
    if (target.target_type == "class") classes.push_back(target);
  }
  return classes;
}

Query& confine(Query& query, const Scope& scope) {
  if (scope.project) return query.where_eq("workspace_id", *scope.project);
  // SQL needs its own test here: comparing workspace_id with NULL by equality would match no row.
  return query.where_null("workspace_id");
}

}  // namespace dorvas::target_scope
