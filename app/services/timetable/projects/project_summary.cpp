#include "app/services/timetable/projects/project_summary.h"

#include <unordered_map>

#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

std::vector<WorkspaceSummaryRow> workspace_summary_rows(Session& session) {
  const std::vector<TimetableWorkspace> projects = list_workspaces(session);
  const std::optional<TimetableWorkspace> active = get_active_workspace(session);
  std::vector<WorkspaceSummaryRow> out;
  if (projects.empty()) return out;

  // One grouped count per table, so the statements do not grow with the project list. A placement
  // carries its card's project; a card placed more than once counts once.
  // The rows are confined by the ids of the listed projects, which are the selected year's, instead of
  // the school-year filter: a project's rows are stamped with its year, so the counts are the same, but
  // the project index alone answers the cards' count, where the year filter fetched every card row.
  std::vector<Value> project_ids;
  project_ids.reserve(projects.size());
  for (const TimetableWorkspace& project : projects) project_ids.emplace_back(project.id);
  const auto of_listed_projects = [&](const char* table_name) {
    return Query(require_table(table_name)).where_in("workspace_id", project_ids).include_all_workspaces();
  };
  std::unordered_map<std::int64_t, std::int64_t> cards_per_project;
  for (const GroupCount& group :
       session.count_by(of_listed_projects("timetable_lesson_cards"), "workspace_id")) {
    cards_per_project[std::get<std::int64_t>(group.key)] = group.count;
  }
  std::unordered_map<std::int64_t, std::int64_t> placed_per_project;
  for (const GroupCount& group :
       session.count_by(of_listed_projects("timetable_placements"), "workspace_id", "lesson_card_id")) {
    placed_per_project[std::get<std::int64_t>(group.key)] = group.count;
  }
  for (const TimetableWorkspace& project : projects) {
    out.push_back({project, cards_per_project[project.id], placed_per_project[project.id],
                   status_label(project.status), active && active->id == project.id});
  }
  return out;
}

}  // namespace dorvas
