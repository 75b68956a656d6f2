/*
 * Sorts the waiting projects by what they still lack: a project with nothing missing goes to
 * initialisation, one whose missing list changed gets the new list stored, the rest are passed
 * over.
 */
#include "app/services/timetable/project_upkeep/waiting_projects.h"

#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

std::vector<TimetableWorkspace> resume_waiting_workspaces(Session& session,
                                                          const StoredSourceImporter& importer) {
  std::vector<TimetableWorkspace> resumed;
  for (TimetableWorkspace project : list_workspaces(session)) {
    if (project.status != workspace_statuses::AWAITING_IMPORTS &&
        project.status != workspace_statuses::AWAITING_EXISTING_EXPORT)
      continue;
    const std::vector<std::string> missing =
        missing_required_sources(session, project.creation_mode, project.id);
    if (missing.empty()) {
      // A project joins the result only when the initialisation answers true.
      if (initialize_workspace_from_sources(session, project, importer)) resumed.push_back(project);
    } else if (const std::string pending = pending_sources_json(missing);
               pending != project.pending_missing_sources_json) {
      // Only a changed list is written: an unchanged one needs no timetable write access.
      session.update_row(table_of<TimetableWorkspace>(), project.id,
                         {{"pending_missing_sources_json", pending}});
    }
  }
  // Reached only when no step of the loop threw; it commits the missing lists stored above, which
  // the loop itself leaves uncommitted.
  session.commit();
  return resumed;
}

}  // namespace dorvas
